// Placeholder until the Microsoft reader lands.
#include "mail/microsoft_mailbox.h"

#include "app_mail/core/errors.h"

namespace brv::mail {

MailPage get_last_emails_microsoft(int, const std::optional<QString>&)
{
    throw core::UserError(QStringLiteral("Microsoft indisponible."));
}
QByteArray download_raw_email_microsoft(const QString&) { return {}; }

}  // namespace brv::mail
