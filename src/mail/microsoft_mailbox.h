#pragma once
#include <QByteArray>
#include <QString>
#include <optional>

#include "mail/mail_record.h"

namespace brv::mail {

// The Microsoft mailbox over IMAP XOAUTH2. Failures are core::UserError.
// Server: the settings BRIEVON_MS_IMAP_HOST (default outlook.office365.com) and
// BRIEVON_MS_IMAP_PORT (default 993), implicit TLS. INBOX is only examined (read-only)
// and messages are fetched with BODY.PEEK[], so nothing changes on the server.
// Safe to call from a worker thread.
MailPage get_last_emails_microsoft(int max_results = 20, const std::optional<QString>& page_token = std::nullopt);
// msg_id: a record's id ("ms:<account>:<UIDVALIDITY>:<UID>", prefix in any case). Returns
// the raw message, or empty bytes (another account, a renumbered mailbox, a message gone).
QByteArray download_raw_email_microsoft(const QString& msg_id);

// Building blocks, exposed for the connection test and tests.
QString ms_imap_host();
int ms_imap_port();
// The mail record of one raw message, with that id.
MailRecord ms_record_from_raw(const QByteArray& raw, const QString& id);
// The HTML-to-text conversion of the Microsoft reader.
QString ms_html_to_text(const QString& html);

}  // namespace brv::mail
