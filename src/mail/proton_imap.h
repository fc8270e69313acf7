#pragma once
#include <QByteArray>
#include <QString>
#include <optional>

#include "mail/mail_record.h"
#include "mail/mime/mime_message.h"

namespace brv::mail::proton {

// The Proton Mail Bridge reader: plain IMAP on 127.0.0.1:1143, INBOX read-only,
// credentials from core::session() (Bridge user and password) at every call.
// Failures are core::UserError with a French text.
MailPage get_last_emails(int max_results = 20, const std::optional<QString>& page_token = std::nullopt);
// Always fails: records carry their attachments' content.
[[noreturn]] QByteArray download_attachment(const QString& msg_id, const QString& attachment_id);

// Record building from raw message bytes (also used by the generic IMAP backend and
// the fuzz target). Runs on the calling thread (GMime). A charset no decoder knows
// throws mime::CharsetError.
MailRecord _message_to_record(const QString& id, const QByteArray& raw);
QString _get_attachment_filename(const mime::MimePart& part, int number);
QString _clean_filename(const QString& name);
QString _guess_ext_from_part(const mime::MimePart& part);

}  // namespace brv::mail::proton
