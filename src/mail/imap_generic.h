#pragma once
#include <QByteArray>
#include <QString>
#include <optional>

#include "mail/mail_record.h"

namespace brv::mail::imap_generic {

// Any IMAP server: settings imap_host, imap_port (993), imap_ssl (true: TLS from the
// first byte; false: STARTTLS when the server offers it), imap_allow_unencrypted (LOGIN in
// clear to a remote server without STARTTLS, false unless the user ticked it), imap_user of
// the user configuration; the password is the secret stored under
// imap_secret_account(user, host, port), else BRIEVON_IMAP_PASSWORD of the session. INBOX read-only, offset paging and records as the Proton reader (the
// shared IMAP reader, mail/imap/imap_reader.h). Failures are core::UserError with a
// French text.
MailPage get_last_emails(int max_results = 20, const std::optional<QString>& page_token = std::nullopt);
// msg_id: a record's id; attachment_id: the attachment's number in the mail (1 for the
// first), as text. A mail that is gone, or an id of another account or of a renumbered
// mailbox: "Pièce jointe introuvable".
QByteArray download_attachment(const QString& msg_id, const QString& attachment_id);

struct Settings {
    QString host;
    int port = 993;
    bool ssl = true;
    QString user;
    bool allowUnencrypted = false;
};
// The settings as saved in the configuration (defaults for what is missing).
Settings load_settings();

}  // namespace brv::mail::imap_generic
