#include "mail/proton_imap.h"

#include <QUuid>

#include "app_mail/core/errors.h"
#include "app_mail/core/session_state.h"
#include "mail/imap/imap_client.h"
#include "mail/imap/imap_paging.h"
#include "mail/log.h"

namespace brv::mail::proton {

namespace {

const QString kHost = QStringLiteral("127.0.0.1");
constexpr int kPort = 1143;

QString headerText(const mime::MimeMessage& m, const char* name)
{
    auto v = m.rawHeader(name);
    return v ? QString::fromUtf8(*v) : QString();
}

bool hasFilename(const mime::MimePart& p)
{
    return p.dispositionFilename() || p.contentTypeName() || p.parserFilename();
}

}  // namespace

QString _clean_filename(const QString& name)
{
    QString s = name.normalized(QString::NormalizationForm_KC);
    QString out;
    out.reserve(s.size());
    for (QChar c : s) {
        const ushort u = c.unicode();
        if (u < 0x20 || u == 0x7F)
            continue;
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QLatin1Char(':') || c == QLatin1Char('?'))
            out.append(QLatin1Char('_'));
        else
            out.append(c);
    }
    out = out.trimmed();
    auto strip = [](QChar c) {
        return c == QLatin1Char(' ') || c == QLatin1Char('.') || c == QLatin1Char('\t') || c == QLatin1Char('\r')
            || c == QLatin1Char('\n');
    };
    qsizetype b = 0, e = out.size();
    while (b < e && strip(out[b]))
        ++b;
    while (e > b && strip(out[e - 1]))
        --e;
    return out.mid(b, e - b);
}

QString _guess_ext_from_part(const mime::MimePart& part)
{
    return mime::extensionForMimeType(part.contentType());
}

QString _get_attachment_filename(const mime::MimePart& part, int number)
{
    std::optional<QString> name = part.dispositionFilename();
    if (!name)
        name = part.contentTypeName();
    if (!name)
        name = part.parserFilename();
    QString cleaned;
    if (name)
        cleaned = _clean_filename(mime::decodeFirstChunk(name->toUtf8(), mime::BadBytes::Drop));
    const QString ext = _guess_ext_from_part(part);
    if (cleaned.isEmpty()) {
        const QString hex = QUuid::createUuid().toString(QUuid::Id128).left(8);
        return QStringLiteral("piece_jointe_%1_%2%3")
            .arg(number, 2, 10, QLatin1Char('0'))
            .arg(hex, ext.isEmpty() ? QStringLiteral(".bin") : ext);
    }
    if (!cleaned.contains(QLatin1Char('.')) && !ext.isEmpty())
        cleaned += ext;
    return cleaned;
}

MailRecord _message_to_record(const QString& id, const QByteArray& raw)
{
    auto msg = mime::MimeMessage::parse(raw);
    MailRecord r;
    r.id = id;
    r.from = headerText(*msg, "From");
    // Every chunk of the subject counts: keeping only the first one would cut
    // "Contrat de bail =?utf-8?q?sign=C3=A9?=" down to "Contrat de bail".
    r.subject = mime::decodeAllChunks(msg->rawHeader("Subject").value_or(QByteArray()), mime::BadBytes::Drop);
    r.date = headerText(*msg, "Date");

    const std::vector<mime::MimePart> parts = msg->walk();
    QString body, html;
    if (msg->isMultipart()) {
        for (const mime::MimePart& p : parts) {
            if (hasFilename(p))
                continue;
            const QString ct = p.contentType();
            if (ct == QLatin1String("text/plain") && body.isEmpty())
                body = p.decodedText(mime::BadBytes::Drop);
            else if (ct == QLatin1String("text/html") && html.isEmpty())
                html = p.decodedText(mime::BadBytes::Drop);
            if (!body.isEmpty())
                break;
        }
    } else if (auto root = msg->root()) {
        const QString text = root->decodedText(mime::BadBytes::Drop);
        if (root->contentType() == QLatin1String("text/html"))
            html = text;
        else
            body = text;
    }
    if (body.isEmpty() && !html.isEmpty())
        body = mime::_html_to_text(html);
    r.body = body;

    int number = 0;
    for (const mime::MimePart& p : parts) {
        bool named = false;
        try {
            named = hasFilename(p);
        } catch (...) {
            named = false;
        }
        if (!p.disposition().contains(QLatin1String("attachment")) && !named)
            continue;
        QByteArray data = p.decodedContent();
        if (data.isEmpty())
            continue;
        ++number;
        AttachmentRecord a;
        a.filename = _get_attachment_filename(p, number);
        a.data = std::move(data);
        r.attachments.push_back(std::move(a));
    }
    return r;
}

MailPage get_last_emails(int max_results, const std::optional<QString>& page_token)
{
    const QString user = core::session().bridgeUser();
    const QString pass = core::session().bridgePass();
    if (user.isEmpty() || pass.isEmpty())
        throw core::UserError(QStringLiteral("Identifiants Proton Bridge manquants"));
    imap::ImapClient client;
    try {
        client.connect(kHost, kPort, false, imap::ImapTimeouts{5000, 30000});
        client.login(user, pass);
    } catch (const imap::ImapError& e) {
        log_read_failure(kHost, kPort, "connect/login", e.text());
        client.logout();
        throw core::UserError(QStringLiteral("Proton Bridge indisponible (IMAP 127.0.0.1:1143)"));
    }
    imap::LogoutGuard guard(client);
    try {
        return imap::readInboxPage(client, max_results, page_token, _message_to_record);
    } catch (const imap::ImapError& e) {
        log_read_failure(kHost, kPort, "fetch", e.text());
        throw core::UserError(e.text());
    } catch (const mime::CharsetError& e) {
        throw core::UserError(e.text());
    }
}

QByteArray download_attachment(const QString&, const QString&)
{
    throw core::UserError(QStringLiteral("Proton IMAP: download_attachment non implémenté (V1)"));
}

}  // namespace brv::mail::proton
