#pragma once
#include <QByteArray>
#include <QString>
#include <optional>
#include <utility>

#include "mail/mail_record.h"

namespace brv::mail::gmail {

// The Gmail REST client. Failures are core::UserError.
MailPage get_last_emails(int max_results = 20, const std::optional<QString>& page_token = std::nullopt);
QByteArray download_attachment(const QString& message_id, const QString& attachment_id);
// Authorisation (may open the browser); true when done.
bool gmail_authenticate();
// (subject, sender) of the newest mail.
std::pair<QString, QString> gmail_test_fetch_one();

}  // namespace brv::mail::gmail
