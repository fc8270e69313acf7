// Placeholder until the readers land: every read fails with a clear message.
#include "mail/mail_backend.h"

#include "app_mail/core/errors.h"

namespace brv::mail {

MailPage get_last_emails(int, const std::optional<QString>&)
{
    throw core::UserError(QStringLiteral("Lecture des mails indisponible."));
}
QByteArray download_attachment(const QString&, const QString&)
{
    throw core::UserError(QStringLiteral("Lecture des mails indisponible."));
}
bool proton_check_bridge_ready(const QString&, int, double)
{
    throw core::UserError(QStringLiteral("Proton Bridge non lancé ou non connecté (IMAP local 127.0.0.1:1143)"));
}
bool gmail_authenticate() { throw core::UserError(QStringLiteral("Gmail indisponible.")); }
std::pair<QString, QString> gmail_test_fetch_one() { throw core::UserError(QStringLiteral("Gmail indisponible.")); }
void send_email(const QString&, const QString&, const QString&, const QString&)
{
    throw core::UserError(QStringLiteral("Envoi désactivé : application en lecture seule."));
}
void trash_email(const QString&)
{
    throw core::UserError(QStringLiteral("Corbeille désactivée : application en lecture seule."));
}

}  // namespace brv::mail
