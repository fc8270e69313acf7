#pragma once
#include <QByteArray>
#include <QString>
#include <optional>

#include "mail/mail_record.h"

namespace brv::mail::imap_generic {

// Any IMAP server: settings imap_host, imap_port (993), imap_ssl (true: TLS from the
// first byte), imap_user of the user configuration; the password is the secret stored
// under imap_user. INBOX read-only, offset paging and records as the Proton reader.
// Failures are core::UserError with a French text.
MailPage get_last_emails(int max_results = 20, const std::optional<QString>& page_token = std::nullopt);
// attachment_id: the attachment's number in the mail (1 for the first), as text.
QByteArray download_attachment(const QString& msg_id, const QString& attachment_id);

struct Settings {
    QString host;
    int port = 993;
    bool ssl = true;
    QString user;
};
// The settings as saved in the configuration (defaults for what is missing).
Settings load_settings();

}  // namespace brv::mail::imap_generic
