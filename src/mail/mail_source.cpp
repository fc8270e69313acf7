#include "mail/mail_source.h"

#include <mutex>

#include "core/config.h"
#include "core/errors.h"
#include "mail/mail_backend.h"
#include "mail/microsoft_mailbox.h"

namespace brv::mail {

namespace {

bool isMicrosoft(const QString& provider) { return provider.trimmed().toLower() == QLatin1String("microsoft"); }

std::mutex g_sourceMutex;
MailSource g_source;

}  // namespace

MailSource configured_mail_source()
{
    MailSource s;
    s.fetchPage = [](const QString& provider, int max_results, const std::optional<QString>& page_token) {
        // A configuration that cannot be read names no mailbox: said rather than read as Gmail's.
        if (const auto problem = core::user_config_problem())
            throw core::UserError(*problem);
        if (isMicrosoft(provider))
            return get_last_emails_microsoft(max_results, page_token);
        return get_last_emails(max_results, page_token);
    };
    s.downloadAttachment = [](const QString& msg_id, const QString& attachment_id) {
        // Microsoft records carry their attachments' content; one without any had none.
        if (isMicrosoft(current_mail_provider()))
            throw core::UserError(QStringLiteral("Pièce jointe introuvable"));
        return download_attachment(msg_id, attachment_id);
    };
    s.rawMessage = [](const QString& msg_id) {
        if (!msg_id.trimmed().startsWith(QLatin1String("ms:"), Qt::CaseInsensitive))
            return QByteArray();
        return download_raw_email_microsoft(msg_id);
    };
    return s;
}

void set_mail_source(MailSource source)
{
    std::lock_guard<std::mutex> lock(g_sourceMutex);
    g_source = std::move(source);
}

MailSource mail_source()
{
    MailSource s;
    {
        std::lock_guard<std::mutex> lock(g_sourceMutex);
        s = g_source;
    }
    if (s.fetchPage && s.downloadAttachment && s.rawMessage)
        return s;
    const MailSource configured = configured_mail_source();
    if (!s.fetchPage)
        s.fetchPage = configured.fetchPage;
    if (!s.downloadAttachment)
        s.downloadAttachment = configured.downloadAttachment;
    if (!s.rawMessage)
        s.rawMessage = configured.rawMessage;
    return s;
}

}  // namespace brv::mail
