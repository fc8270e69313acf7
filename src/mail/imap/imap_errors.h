#pragma once
#include <QString>

#include "mail/imap/imap_client.h"

namespace brv::mail::imap {

// Where the user mends the settings of a mailbox, as the menu names it.
inline const QString IMAP_SETTINGS = QStringLiteral("Paramètres → Configurer IMAP (Autre)");
inline const QString PROTON_SETTINGS = QStringLiteral("Paramètres → Configurer Proton");
inline const QString MICROSOFT_SETTINGS = QStringLiteral("Paramètres → Configurer Microsoft");

// What the user reads when a connection, a log-in or a read of host:port fails: what
// happened and where to mend it (settings: one of the texts above). The server's own
// words are not part of it: they stay in the error's text, for the log.
QString failure_text(const ImapError& e, const QString& host, int port, const QString& settings);

}  // namespace brv::mail::imap
