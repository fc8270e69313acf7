// Placeholder until the Gmail client lands.
#include "mail/gmail_test.h"

#include "app_mail/core/errors.h"

namespace brv::mail::gmail {

namespace {
[[noreturn]] void unavailable() { throw core::UserError(QStringLiteral("Gmail indisponible.")); }
}  // namespace

MailPage get_last_emails(int, const std::optional<QString>&) { unavailable(); }
QByteArray download_attachment(const QString&, const QString&) { unavailable(); }
bool gmail_authenticate() { unavailable(); }
std::pair<QString, QString> gmail_test_fetch_one() { unavailable(); }

}  // namespace brv::mail::gmail
