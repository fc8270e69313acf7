#pragma once
#include <QByteArray>
#include <QString>
#include <optional>
#include <utility>

#include "mail/mail_record.h"

namespace brv::mail {

// The provider facade: reads mail_provider at every call and hands the request to the
// Gmail client, the Proton Bridge reader or the generic IMAP backend. Failures are
// core::UserError with a French text ready to show.

// The provider named by mail_provider in the configuration file, trimmed and lower-cased;
// "gmail" when it is empty or missing, or the file is missing or unreadable.
QString current_mail_provider();

MailPage get_last_emails(int max_results = 20, const std::optional<QString>& page_token = std::nullopt);
QByteArray download_attachment(const QString& msg_id, const QString& attachment_id);
bool proton_check_bridge_ready(const QString& host = QStringLiteral("127.0.0.1"), int port = 1143,
                               double timeout = 0.4);
bool gmail_authenticate();
std::pair<QString, QString> gmail_test_fetch_one();
[[noreturn]] void send_email(const QString& to, const QString& subject, const QString& body,
                             const QString& thread_id = {});
[[noreturn]] void trash_email(const QString& message_id);

}  // namespace brv::mail
