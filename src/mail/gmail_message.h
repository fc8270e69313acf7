#pragma once
#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include "mail/mail_record.h"

namespace brv::mail::gmail {

// A mail record from a users.messages.get answer in format "full": the first headers
// named exactly "Subject", "From" and "Date"; the body from the text/plain parts (else the
// text/html source), joined by a newline and trimmed; the attachments that carry a file
// name and an attachmentId, in tree order.
MailRecord record_from_message(const QJsonObject& message, const QString& listedId);

// base64url (padding optional) to bytes.
QByteArray decode_base64url(const QString& data);

// UTF-8 text, leaving out the bytes that are not valid UTF-8.
QString utf8_dropping_invalid(const QByteArray& bytes);

}  // namespace brv::mail::gmail
