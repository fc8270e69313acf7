#include "mail/mail_backend.h"

#include <QFileInfo>
#include <QJsonObject>
#include <QTcpSocket>

#include "core/config.h"
#include "core/errors.h"
#include "core/paths.h"
#include "mail/gmail_test.h"
#include "mail/imap_generic.h"
#include "mail/log.h"
#include "mail/proton_imap.h"

namespace brv::mail {

QString current_mail_provider()
{
    try {
        if (!QFileInfo::exists(core::config_path()))
            return QStringLiteral("gmail");
        const QJsonObject cfg = core::_load_user_config();
        const QString p = cfg.value(QStringLiteral("mail_provider")).toString().trimmed().toLower();
        return p.isEmpty() ? QStringLiteral("gmail") : p;
    } catch (...) {
        core::log_current_failure(lcMail(), "mail provider from the configuration");
        return QStringLiteral("gmail");
    }
}

namespace {

enum class Backend { Gmail, Proton, Imap };

Backend selectBackend()
{
    const QString p = current_mail_provider();
    if (p == QLatin1String("proton"))
        return Backend::Proton;
    if (p == QLatin1String("imap"))
        return Backend::Imap;
    return Backend::Gmail;
}

}  // namespace

MailPage get_last_emails(int max_results, const std::optional<QString>& page_token)
{
    try {
        switch (selectBackend()) {
        case Backend::Proton:
            return proton::get_last_emails(max_results, page_token);
        case Backend::Imap:
            return imap_generic::get_last_emails(max_results, page_token);
        case Backend::Gmail:
            break;
        }
        return gmail::get_last_emails(max_results, page_token);
    } catch (const core::UserError&) {
        throw;
    } catch (const std::exception& e) {
        throw core::UserError(core::errorText(e));
    }
}

QByteArray download_attachment(const QString& msg_id, const QString& attachment_id)
{
    switch (selectBackend()) {
    case Backend::Proton:
        return proton::download_attachment(msg_id, attachment_id);
    case Backend::Imap:
        return imap_generic::download_attachment(msg_id, attachment_id);
    case Backend::Gmail:
        break;
    }
    return gmail::download_attachment(msg_id, attachment_id);
}

bool proton_check_bridge_ready(const QString& host, int port, double timeout)
{
    QTcpSocket s;
    s.connectToHost(host, quint16(port));
    const int ms = timeout > 0 ? int(timeout * 1000.0) : 1;
    if (!s.waitForConnected(qMax(1, ms))) {
        s.abort();
        throw core::UserError(QStringLiteral("Proton Bridge non lancé ou non connecté (IMAP local 127.0.0.1:1143)"));
    }
    s.abort();
    return true;
}

bool gmail_authenticate()
{
    const QString configDir = qEnvironmentVariable("BRIEVON_CONFIG").trimmed();
    if (configDir.isEmpty())
        throw core::UserError(QStringLiteral("BRIEVON_CONFIG manquant"));
    const QString credentials = configDir + QStringLiteral("/credentials.json");
    if (!QFileInfo::exists(credentials))
        throw core::UserError(QStringLiteral("credentials.json introuvable: ") + credentials);
    qputenv("GMAIL_CREDENTIALS_PATH", credentials.toUtf8());
    // A stored token is refreshed, or the browser authorisation runs.
    gmail::get_gmail_service();
    return true;
}

std::pair<QString, QString> gmail_test_fetch_one()
{
    const MailPage page = gmail::get_last_emails(1, std::nullopt);
    if (page.mails.empty())
        return {QStringLiteral("(aucun mail)"), QStringLiteral("(inconnu)")};
    return {page.mails.front().subject, page.mails.front().from};
}

void send_email(const QString&, const QString&, const QString&, const QString&)
{
    throw core::UserError(QStringLiteral("Envoi désactivé : application en lecture seule."));
}

void trash_email(const QString&)
{
    throw core::UserError(QStringLiteral("Corbeille désactivée : application en lecture seule."));
}

}  // namespace brv::mail
