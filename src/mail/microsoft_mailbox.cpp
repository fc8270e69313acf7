#include "mail/microsoft_mailbox.h"

#include <QRegularExpression>
#include <algorithm>

#include "core/config.h"
#include "core/errors.h"
#include "core/paths.h"
#include "mail/imap/imap_errors.h"
#include "mail/imap/imap_reader.h"
#include "mail/log.h"
#include "mail/microsoft_oauth.h"
#include "mail/mime/addresses.h"
#include "mail/mime/html_text.h"
#include "mail/mime/mime_record.h"
#include "mail/mime/rfc2047.h"
#include "mail/mime/tnef_record.h"
#include "mail/shown_text.h"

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
        const auto loaded = _ms_load_auth_or_throw();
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

// The shared IMAP reader for the Microsoft mailbox: TLS, XOAUTH2 after the server's
// continuation, the user's own mails left out.
imap::ReaderSpec readerSpec(const Access& a)
{
    imap::ReaderSpec spec;
    spec.account = {QStringLiteral("ms"), ms_imap_host(), ms_imap_port(), a.email};
    spec.tls = true;
    spec.authenticate = [a](imap::ImapClient& c) { c.authenticateXOAuth2(a.email, a.accessToken, false); };
    spec.notFrom = a.email;
    spec.build = [](const QString& id, const QByteArray& raw) { return ms_record_from_raw(raw, id); };
    spec.connectFailed = [](const imap::ImapError& e) { return e.text(); };
    spec.authFailed = [](const imap::ImapError& e) {
        return e.kind() == imap::ImapError::Kind::Auth ? QStringLiteral("AUTH XOAUTH2 échoué") : e.text();
    };
    // The server's own words go to the log, not to the list.
    spec.readFailed = [host = spec.account.host, port = spec.account.port](const imap::ImapError& e) {
        return imap::failure_text(e, host, port, imap::MICROSOFT_SETTINGS);
    };
    return spec;
}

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

MailRecord ms_record_from_raw(const QByteArray& raw, const QString& id)
{
    const auto msg = mime::MimeMessage::parse(raw);
    MailRecord r;
    r.id = id;
    r.subject_raw = decodeHeader(msg->rawHeader("Subject"));
    r.subject = shown_text(r.subject_raw).trimmed();
    if (r.subject.isEmpty())
        r.subject = QStringLiteral("Sans sujet");
    mime::set_address_fields(r, msg->rawHeader("From"), msg->rawHeader("To"), msg->rawHeader("Cc"));
    if (r.from.isEmpty())
        r.from = QStringLiteral("Inconnu");
    r.date = decodeHeader(msg->rawHeader("Date"));

    QString body;
    QString html;
    int count = 0;
    // A named or attached part; nameless ones are "piece_<count>".
    auto attach = [&](const mime::MimePart& part, const std::optional<QString>& name) {
        ++count;
        AttachmentData content;  // decoded when first read
        bool read = true;
        try {
            content = part.content();
        } catch (const std::exception& e) {
            read = false;
            qCWarning(lcMail) << "attachment content unreadable:" << e.what();
        }
        AttachmentRecord a;
        const QString decodedName = name ? decodeHeader(name->toUtf8()) : QString();
        const QString shownName = shown_text(decodedName).trimmed();
        a.filename = shownName.isEmpty() ? QStringLiteral("piece_%1").arg(count) : shownName;
        a.filename_raw = decodedName;
        a.mimeType = part.contentType();
        if (read)
            a.data = content;   // an empty file is filed as the empty original it is
        r.attachments.push_back(std::move(a));
    };
    if (msg->isMultipart()) {
        std::vector<mime::MimePart> tooDeep;
        for (const mime::MimePart& part : msg->walk(&tooDeep)) {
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
            if (part.isMessagePart()) {
                // A forwarded message is a file of its own; its parts follow in the walk.
                ++count;
                AttachmentRecord a;
                a.filename = mime::forwardedMessageName(part);
                a.mimeType = QStringLiteral("message/rfc822");
                const QByteArray data = part.embeddedMessage(msg->usesCrlf());
                if (!data.isEmpty())
                    a.data = data;
                r.attachments.push_back(std::move(a));
                continue;
            }
            if ((name && !name->isEmpty()) || disp.contains(QLatin1String("attachment")))
                attach(part, name);
        }
        r.not_listed = mime::too_deep_notes(tooDeep);
    } else if (auto root = msg->root()) {
        const QString type = root->contentType().toLower();
        if (type == QLatin1String("text/html"))
            html = root->decodedText(mime::BadBytes::Drop);
        else if (type.startsWith(QLatin1String("text/")))
            body = root->decodedText(mime::BadBytes::Drop);
        else
            attach(*root, root->parserFilename());   // a scanner's bare PDF: the mail's document
    }
    if (body.isEmpty() && !html.isEmpty())
        body = ms_html_to_text(html);
    r.body = body;
    mime::expand_tnef_attachments(r);
    return r;
}

MailPage get_last_emails_microsoft(int max_results, const std::optional<QString>& page_token)
{
    return imap::readPage(readerSpec(prepareAccess()), max_results, page_token);
}

QByteArray download_raw_email_microsoft(const QString& msg_id)
{
    const QString id = msg_id.trimmed();
    // Only ids of this reader's form are looked up; an old sequence number or a bare
    // number names no message for sure and gives empty bytes without connecting.
    if (!id.startsWith(QLatin1String("ms:"), Qt::CaseInsensitive) || id.count(QLatin1Char(':')) != 3)
        return {};
    return imap::readRaw(readerSpec(prepareAccess()), id);
}

}  // namespace brv::mail
