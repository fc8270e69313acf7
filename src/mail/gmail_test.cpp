#include "mail/gmail_test.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QUrlQuery>

#include "core/errors.h"
#include "core/json_text.h"
#include "core/paths.h"
#include "mail/gmail_http.h"
#include "mail/gmail_message.h"
#include "mail/log.h"
#include "mail/mime/tnef_record.h"

namespace brv::mail::gmail {

namespace {

[[noreturn]] void fail(const QString& text)
{
    const QUrl api(gmail_api_base());
    log_read_failure(api.host(), api.port(443), "gmail", text);
    throw core::UserError(text);
}

QString pathSegment(const QString& s) { return QString::fromLatin1(QUrl::toPercentEncoding(s)); }

HttpRequest apiGet(const GmailService& svc, const QString& path, const QList<std::pair<QString, QString>>& query)
{
    QUrl url(svc.api_base + QStringLiteral("/gmail/v1/users/me/") + path, QUrl::StrictMode);
    if (!query.isEmpty()) {
        QByteArray q;
        for (const auto& [k, v] : query) {
            if (!q.isEmpty())
                q += '&';
            q += QUrl::toPercentEncoding(k) + '=' + QUrl::toPercentEncoding(v);
        }
        url.setQuery(QString::fromLatin1(q), QUrl::StrictMode);
    }
    HttpRequest r;
    r.url = url;
    r.headers = {{"Authorization", "Bearer " + svc.credentials.token.toUtf8()}, {"Accept", "application/json"}};
    return r;
}

QJsonObject jsonAnswer(const HttpResponse& r)
{
    if (auto text = failure_text(r))
        fail(*text);
    const auto v = core::parseJsonText(r.body);
    if (!v || !v->isObject())
        fail(QStringLiteral("Gmail : %1 réponse illisible de l'API").arg(r.status));
    return v->toObject();
}

QByteArray attachmentBytes(const GmailService& svc, const QString& message_id, const QString& attachment_id)
{
    const QJsonObject a = jsonAnswer(httpRun(apiGet(
        svc, QStringLiteral("messages/%1/attachments/%2").arg(pathSegment(message_id), pathSegment(attachment_id)), {})));
    const QString data = a.value(QStringLiteral("data")).toString();
    if (data.isEmpty())
        return {};
    return decode_base64url(data);
}

}  // namespace

QString gmail_api_base()
{
    QString base = core::env("BRIEVON_GMAIL_API_BASE").trimmed();
    if (base.isEmpty())
        base = QStringLiteral("https://gmail.googleapis.com");
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base;
}

GmailService get_gmail_service()
{
    const QString credentialsPath = gmail_credentials_path();
    const QString tokenPath = gmail_token_path();

    std::optional<GmailCredentials> creds = load_credentials(tokenPath);
    if (!creds || !creds->valid()) {
        if (creds && !creds->refresh_token.isEmpty()) {
            // A refused refresh throws here, before anything is written.
            creds = refresh_stored_credentials(tokenPath, *creds);
        } else {
            const GoogleClient client = load_client_file(credentialsPath);
            // No sign-in whose tokens could not be kept: an unreachable keychain is said first.
            check_secret_store();
            creds = run_installed_app_flow(client, {GMAIL_READONLY_SCOPE});
        }
        save_credentials(tokenPath, *creds);
    }
    return GmailService{*creds, gmail_api_base()};
}

QString gmail_mailbox(const GmailCredentials& creds)
{
    // The signed-in grant stands for the account (its address is not known without
    // another call): another sign-in is another mailbox. Not reversible into the secret.
    const QByteArray key = creds.client_id.toUtf8() + '\n' +
                           (creds.refresh_token.isEmpty() ? creds.token : creds.refresh_token).toUtf8();
    return QStringLiteral("gmail:") +
           QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex().left(12));
}

MailPage get_last_emails(int max_results, const std::optional<QString>& page_token)
{
    const GmailService svc = get_gmail_service();

    MailPage page;
    page.mailbox = gmail_mailbox(svc.credentials);
    // The token is "<mailbox>:<the API's nextPageToken>"; one of another mailbox starts over.
    QString apiToken;
    if (page_token && !page_token->trimmed().isEmpty()) {
        const QString prefix = page.mailbox + QLatin1Char(':');
        if (page_token->startsWith(prefix))
            apiToken = page_token->mid(prefix.size());
        else
            page.restarted = true;
    }
    QList<std::pair<QString, QString>> query{{QStringLiteral("q"), GMAIL_LIST_QUERY},
                                             {QStringLiteral("maxResults"), QString::number(max_results)}};
    if (!apiToken.isEmpty())
        query.append({QStringLiteral("pageToken"), apiToken});
    const QJsonObject list = jsonAnswer(httpRun(apiGet(svc, QStringLiteral("messages"), query)));

    const QString next = list.value(QStringLiteral("nextPageToken")).toString();
    if (!next.isEmpty())
        page.next_page_token = page.mailbox + QLatin1Char(':') + next;

    QStringList ids;
    for (const QJsonValue& m : list.value(QStringLiteral("messages")).toArray()) {
        const QString id = m.toObject().value(QStringLiteral("id")).toString();
        if (!id.isEmpty())
            ids << id;
    }
    std::vector<HttpRequest> gets;
    gets.reserve(ids.size());
    for (const QString& id : ids)
        gets.push_back(apiGet(svc, QStringLiteral("messages/") + pathSegment(id), {{QStringLiteral("format"), QStringLiteral("full")}}));

    // A message deleted between the list and its get answers 404: it is left out, the
    // page is not failed for it.
    const auto gone = [](const HttpResponse& r) { return r.status == 404 && !r.networkFailure; };
    const std::vector<HttpResponse> answers = httpRunAll(
        gets, kParallelGets, [&](const HttpResponse& r) { return !gone(r) && failure_text(r).has_value(); });
    // The first failure in list order is the one reported.
    for (const HttpResponse& r : answers)
        if ((r.status != 0 || r.networkFailure) && !gone(r))
            if (auto text = failure_text(r))
                fail(*text);
    page.mails.reserve(ids.size());
    for (qsizetype i = 0; i < ids.size(); ++i) {
        const HttpResponse& r = answers[static_cast<size_t>(i)];
        if (gone(r)) {
            qCWarning(lcMail) << "Gmail: message deleted since the list, left out";
            continue;
        }
        MailRecord mail = record_from_message(jsonAnswer(r), ids[i]);
        // A winmail.dat is fetched now: the files inside it are the mail's attachments.
        mime::expand_tnef_attachments(mail, [&](const AttachmentRecord& a) { return attachmentBytes(svc, ids[i], *a.attachmentId); });
        page.mails.push_back(std::move(mail));
    }
    return page;
}

QByteArray download_attachment(const QString& message_id, const QString& attachment_id)
{
    return attachmentBytes(get_gmail_service(), message_id, attachment_id);
}

bool gmail_authenticate()
{
    const QString config = core::env("BRIEVON_CONFIG").trimmed();
    if (config.isEmpty())
        fail(QStringLiteral("BRIEVON_CONFIG manquant"));
    const QString credentials = QDir(config).filePath(QStringLiteral("credentials.json"));
    if (!QFileInfo::exists(credentials))
        fail(QStringLiteral("credentials.json introuvable: ") + credentials);
    core::setEnv("GMAIL_CREDENTIALS_PATH", credentials);
    get_gmail_service();
    return true;
}

std::pair<QString, QString> gmail_test_fetch_one()
{
    const MailPage page = get_last_emails(1, std::nullopt);
    if (page.mails.empty())
        return {QStringLiteral("(aucun mail)"), QStringLiteral("(inconnu)")};
    return {page.mails.front().subject, page.mails.front().from};
}

}  // namespace brv::mail::gmail
