#pragma once
#include <QByteArray>
#include <QString>
#include <optional>

#include "mail/mail_record.h"

namespace brv::mail::proton {

// The Proton Mail Bridge reader: plain IMAP on 127.0.0.1:1143, INBOX read-only,
// credentials from core::session() (Bridge user and password) at every call.
// Failures are core::UserError with a French text.
MailPage get_last_emails(int max_results = 20, const std::optional<QString>& page_token = std::nullopt);
// Always fails: records carry their attachments' content.
[[noreturn]] QByteArray download_attachment(const QString& msg_id, const QString& attachment_id);

}  // namespace brv::mail::proton
