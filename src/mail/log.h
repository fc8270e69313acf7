#pragma once
#include <QLoggingCategory>

#include "core/log_file.h"  // log_failure, log_current_failure
#include <QString>

namespace brv::mail {
// Log category of this library ("brievon.mail"); every caught failure is logged through it.
Q_DECLARE_LOGGING_CATEGORY(lcMail)

// One warning line for a failed mail read: the server, its port, the failing step
// ("connexion", "identification", "lecture"…) and the library's text (masked by the log).
void log_read_failure(const QString& host, int port, const char* step, const QString& detail);
}  // namespace brv::mail
