#include "mail/microsoft_mailbox.h"

#include <QRegularExpression>
#include <algorithm>

#include "app_mail/core/config.h"
#include "app_mail/core/errors.h"
#include "app_mail/core/paths.h"
#include "mail/imap/imap_client.h"
#include "mail/log.h"
#include "mail/microsoft_oauth.h"
#include "mail/mime/mime_message.h"

namespace brv::mail {

QString ms_imap_host()
{
    const QString h = core::env("BRIEVON_MS_IMAP_HOST").trimmed();
    return h.isEmpty() ? QStringLiteral("outlook.office365.com") : h;
}

int ms_imap_port()
{
    bool ok = false;
    const int p = core::env("BRIEVON_MS_IMAP_PORT").trimmed().toInt(&ok);
    return ok && p > 0 && p < 65536 ? p : 993;
}

namespace {

using RX = QRegularExpression;
constexpr auto CI = RX::CaseInsensitiveOption;
constexpr auto DOT = RX::DotMatchesEverythingOption;

QString decodeHeader(const std::optional<QByteArray>& raw)
{
    if (!raw)
        return {};
    return mime::decodeAllChunks(*raw, mime::BadBytes::Replace).trimmed();
}

struct Access {
    QString email;
    QString accessToken;
};

// Tokens in memory (loaded from the store when empty), refreshed when no longer valid.
Access prepareAccess()
{
    TokenRecord tokens = MS_TOKENS();
    if (tokens.isEmpty()) {
        const auto loaded = _ms_load_auth();
        if (!loaded.second.isEmpty()) {
            tokens = loaded.second;
            set_MS_TOKENS(tokens);
        }
    }
    const QString clientId = _ms_get_client_id();
    if (!_ms_token_valid(tokens, MS_VALIDITY_MARGIN_SEC)) {
        const QJsonValue rtv = tokens.value(QStringLiteral("refresh_token"));
        const QString rt = rtv.isString() ? rtv.toString().trimmed() : QString();
        if (rt.isEmpty())
            throw core::UserError(QStringLiteral("Token expiré. Refaire 🟦 Microsoft."));
        TokenRecord fresh = _ms_refresh_tokens(rt, clientId, MAILBOX_SCOPES());
        const QJsonValue nrt = fresh.value(QStringLiteral("refresh_token"));
        if (!nrt.isString() || nrt.toString().trimmed().isEmpty())
            fresh.insert(QStringLiteral("refresh_token"), rt);
        tokens = fresh;
        set_MS_TOKENS(tokens);
    }
    const QJsonValue atv = tokens.value(QStringLiteral("access_token"));
    const QString at = atv.isString() ? atv.toString().trimmed() : QString();
    if (at.isEmpty())
        throw core::UserError(QStringLiteral("Microsoft non connecté."));
    const QJsonValue ev = core::_load_user_config().value(QStringLiteral("microsoft_email"));
    QString email = ev.isString() ? ev.toString().trimmed() : QString();
    if (email.isEmpty())
        email = MS_EMAIL_USED().value_or(QString()).trimmed();
    if (email.isEmpty())
        throw core::UserError(QStringLiteral("Email Microsoft introuvable."));
    return {email, at};
}

QString imapErrorText(const imap::ImapError& e) { return e.text(); }

// Opens TLS to the server and authenticates with XOAUTH2 (after the continuation).
void connectAndAuthenticate(imap::ImapClient& client, const Access& a)
{
    try {
        client.connect(ms_imap_host(), ms_imap_port(), true);
    } catch (const imap::ImapError& e) {
        log_read_failure(ms_imap_host(), ms_imap_port(), "connect", e.text());
        throw core::UserError(imapErrorText(e));
    }
    try {
        client.authenticateXOAuth2(a.email, a.accessToken, false);
    } catch (const imap::ImapError& e) {
        log_read_failure(ms_imap_host(), ms_imap_port(), "authenticate", e.text());
        client.logout();
        if (e.kind() == imap::ImapError::Kind::Auth)
            throw core::UserError(QStringLiteral("AUTH XOAUTH2 échoué"));
        throw core::UserError(imapErrorText(e));
    }
}

struct LoggedOut {
    imap::ImapClient& c;
    ~LoggedOut() { c.logout(); }
};

}  // namespace

QString ms_html_to_text(const QString& html)
{
    try {
        static const RX style(QStringLiteral("<style.*?</style\\s*>"), CI | DOT);
        static const RX script(QStringLiteral("<script.*?</script\\s*>"), CI | DOT);
        static const RX br(QStringLiteral("<br\\s*/?>"), CI);
        static const RX p(QStringLiteral("</p\\s*>"), CI);
        static const RX div(QStringLiteral("</div\\s*>"), CI);
        static const RX tag(QStringLiteral("<[^>]+>"), DOT);
        static const RX spaces(QStringLiteral("[ \\t\\r\\f\\x0b]+"));
        static const RX blank(QStringLiteral("\\n\\s*\\n+"));
        QString t = html;
        t.replace(style, QStringLiteral(" "));
        t.replace(script, QStringLiteral(" "));
        t.replace(br, QStringLiteral("\n"));
        t.replace(p, QStringLiteral("\n\n"));
        t.replace(div, QStringLiteral("\n"));
        t.replace(tag, QStringLiteral(" "));
        t = mime::htmlUnescape(t);
        t.replace(spaces, QStringLiteral(" "));
        t.replace(blank, QStringLiteral("\n\n"));
        return t.trimmed();
    } catch (...) {
        return {};
    }
}

MailRecord ms_record_from_raw(const QByteArray& raw, const QString& seq)
{
    const auto msg = mime::MimeMessage::parse(raw);
    MailRecord r;
    r.id = QStringLiteral("ms:") + seq;
    r.subject = decodeHeader(msg->rawHeader("Subject"));
    if (r.subject.isEmpty())
        r.subject = QStringLiteral("Sans sujet");
    r.from = decodeHeader(msg->rawHeader("From"));
    if (r.from.isEmpty())
        r.from = QStringLiteral("Inconnu");
    r.date = decodeHeader(msg->rawHeader("Date"));

    QString body;
    QString html;
    if (msg->isMultipart()) {
        int count = 0;
        for (const mime::MimePart& part : msg->walk()) {
            const QString type = part.contentType();
            const QString disp = part.disposition();
            const std::optional<QString> name = part.parserFilename();
            if (type == QLatin1String("text/plain") && body.isEmpty()) {
                body = part.decodedText(mime::BadBytes::Drop);
                continue;
            }
            if (type == QLatin1String("text/html") && html.isEmpty()) {
                html = part.decodedText(mime::BadBytes::Drop);
                continue;
            }
            if ((name && !name->isEmpty()) || disp.contains(QLatin1String("attachment"))) {
                ++count;
                QByteArray content;
                try {
                    content = part.decodedContent();
                } catch (...) {
                    content.clear();
                }
                AttachmentRecord a;
                const QString decodedName = name ? decodeHeader(name->toUtf8()) : QString();
                a.filename = decodedName.isEmpty() ? QStringLiteral("piece_%1").arg(count) : decodedName;
                a.mimeType = type;
                if (!content.isEmpty())
                    a.data = content;
                r.attachments.push_back(std::move(a));
            }
        }
    } else if (auto root = msg->root()) {
        const QString type = root->contentType().toLower();
        const QString text = root->decodedText(mime::BadBytes::Drop);
        if (type == QLatin1String("text/html"))
            html = text;
        else
            body = text;
    }
    if (body.isEmpty() && !html.isEmpty())
        body = ms_html_to_text(html);
    r.body = body;
    return r;
}

MailPage get_last_emails_microsoft(int max_results, const std::optional<QString>& page_token)
{
    const Access access = prepareAccess();
    int offset = 0;
    if (page_token && !page_token->trimmed().isEmpty()) {
        bool ok = false;
        const int n = page_token->trimmed().toInt(&ok);
        offset = ok ? std::max(0, n) : 0;
    }
    imap::ImapClient client;
    connectAndAuthenticate(client, access);
    LoggedOut bye{client};
    try {
        client.examine(QStringLiteral("INBOX"));
    } catch (const imap::ImapError& e) {
        throw core::UserError(imapErrorText(e));
    }
    std::vector<int> numbers;
    const QByteArray addr = access.email.toUtf8();
    if (!imap::imapCanQuote(addr))
        return {};
    try {
        numbers = client.search(QStringLiteral("NOT FROM ") + QString::fromUtf8(imap::imapQuote(addr)));
    } catch (const imap::ImapError& e) {
        if (e.kind() != imap::ImapError::Kind::Command)
            throw core::UserError(imapErrorText(e));
        return {};
    }
    if (numbers.empty())
        return {};
    std::sort(numbers.begin(), numbers.end(), std::greater<int>());
    const qint64 total = static_cast<qint64>(numbers.size());
    const qint64 end = std::min<qint64>(total, static_cast<qint64>(offset) + std::max(0, max_results));
    MailPage page;
    for (qint64 i = offset; i < end; ++i) {
        const int seq = numbers[static_cast<size_t>(i)];
        try {
            const QByteArray raw = client.fetchBodyPeek(seq);
            page.mails.push_back(ms_record_from_raw(raw, QString::number(seq)));
        } catch (const std::exception&) {
            // That message is left out.
        }
    }
    if (static_cast<qint64>(offset) + max_results < total)
        page.next_page_token = QString::number(static_cast<qint64>(offset) + max_results);
    return page;
}

QByteArray download_raw_email_microsoft(const QString& msg_id)
{
    QString id = msg_id.trimmed();
    if (id.startsWith(QLatin1String("ms:"), Qt::CaseInsensitive))
        id = id.mid(id.indexOf(QLatin1Char(':')) + 1).trimmed();
    if (id.isEmpty())
        return {};
    const Access access = prepareAccess();
    bool ok = false;
    const int seq = id.toInt(&ok);
    imap::ImapClient client;
    connectAndAuthenticate(client, access);
    LoggedOut bye{client};
    try {
        client.examine(QStringLiteral("INBOX"));
    } catch (const imap::ImapError& e) {
        throw core::UserError(imapErrorText(e));
    }
    if (!ok || seq <= 0)
        return {};
    try {
        return client.fetchBodyPeek(seq);
    } catch (const imap::ImapError& e) {
        if (e.kind() == imap::ImapError::Kind::Command)
            return {};
        throw core::UserError(imapErrorText(e));
    }
}

}  // namespace brv::mail
