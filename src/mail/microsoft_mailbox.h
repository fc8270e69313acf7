#pragma once
#include <QByteArray>
#include <QString>
#include <optional>

#include "mail/mail_record.h"

namespace brv::mail {

// The Microsoft mailbox over IMAP XOAUTH2. Failures are core::UserError.
MailPage get_last_emails_microsoft(int max_results = 20, const std::optional<QString>& page_token = std::nullopt);
// msg_id: "ms:<n>" or the bare number. Returns the raw message, or empty bytes.
QByteArray download_raw_email_microsoft(const QString& msg_id);

}  // namespace brv::mail
