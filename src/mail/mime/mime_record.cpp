#include "mail/mime/mime_record.h"

#include <QUuid>

#include "mail/mime/addresses.h"
#include "mail/mime/html_text.h"
#include "mail/mime/mime_types.h"
#include "mail/mime/rfc2047.h"
#include "mail/mime/tnef_record.h"
#include "mail/shown_text.h"

namespace brv::mail::mime {

namespace {

bool hasFilename(const MimePart& p)
{
    return p.dispositionFilename() || p.contentTypeName() || p.parserFilename();
}

}  // namespace

QString _clean_filename(const QString& name)
{
    // Bidirectional controls and other invisible characters first: a name never shows
    // another extension than the one it has.
    QString s = shown_text(name).normalized(QString::NormalizationForm_KC);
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

QString _guess_ext_from_part(const MimePart& part)
{
    return extensionForMimeType(part.contentType());
}

namespace {

std::optional<QString> partName(const MimePart& part)
{
    std::optional<QString> name = part.dispositionFilename();
    if (!name)
        name = part.contentTypeName();
    if (!name)
        name = part.parserFilename();
    return name;
}

}  // namespace

QString _get_attachment_filename(const MimePart& part, int number)
{
    return attachment_filename(partName(part), part.contentType(), number);
}

QString raw_attachment_name(const std::optional<QString>& name)
{
    return name ? decodeFirstChunk(name->toUtf8(), BadBytes::Drop) : QString();
}

QString attachment_filename(const std::optional<QString>& name, const QString& mimeType, int number)
{
    QString cleaned;
    if (name)
        cleaned = _clean_filename(decodeFirstChunk(name->toUtf8(), BadBytes::Drop));
    const QString ext = extensionForMimeType(mimeType);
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

QString displayHeader(const MimeMessage& m, const char* name)
{
    const std::optional<QByteArray> v = m.rawHeader(name);
    return v ? decodeAllChunks(*v, BadBytes::Replace).trimmed() : QString();
}

QString addressHeader(const MimeMessage& m, const char* name)
{
    const std::optional<QByteArray> v = m.rawHeader(name);
    return v ? shown_address_list(*v) : QString();
}

QString forwardedMessageName(const MimePart& part)
{
    std::optional<QString> own = part.dispositionFilename();
    if (!own)
        own = part.contentTypeName();
    if (own) {
        const QString cleaned = _clean_filename(decodeFirstChunk(own->toUtf8(), BadBytes::Drop));
        if (!cleaned.isEmpty())
            return cleaned;
    }
    const auto inner = MimeMessage::parse(part.embeddedMessage(true));
    const QString subject = _clean_filename(displayHeader(*inner, "Subject"));
    return subject.isEmpty() ? QStringLiteral("message.eml") : subject + QStringLiteral(".eml");
}

QStringList too_deep_notes(const std::vector<MimePart>& tooDeep)
{
    QStringList out;
    int number = 0;
    for (const MimePart& p : tooDeep) {
        QString name;
        if (p.isMessagePart())
            name = forwardedMessageName(p);
        else if (hasFilename(p) || p.disposition().contains(QLatin1String("attachment")))
            name = _get_attachment_filename(p, ++number);
        else if (!p.contentType().startsWith(QLatin1String("text/")))
            name = _get_attachment_filename(p, ++number);   // a bare document part
        if (!name.isEmpty())
            out << QStringLiteral("Pièce jointe trop profondément imbriquée : ") + name;
    }
    return out;
}

MailRecord message_to_record(const QString& id, const QByteArray& raw)
{
    auto msg = MimeMessage::parse(raw);
    MailRecord r;
    r.id = id;
    set_address_fields(r, msg->rawHeader("From"), msg->rawHeader("To"), msg->rawHeader("Cc"));
    // Every chunk of the subject counts: keeping only the first one would cut
    // "Contrat de bail =?utf-8?q?sign=C3=A9?=" down to "Contrat de bail".
    r.subject_raw = decodeAllChunks(msg->rawHeader("Subject").value_or(QByteArray()), BadBytes::Drop);
    r.subject = shown_text(r.subject_raw);
    if (auto date = msg->rawHeader("Date"))
        r.date = QString::fromUtf8(*date);

    std::vector<MimePart> tooDeep;
    const std::vector<MimePart> parts = msg->walk(&tooDeep);
    // A single part that is not text is the mail's document, not its body.
    bool rootIsDocument = false;
    QString body, html;
    if (msg->isMultipart()) {
        for (const MimePart& p : parts) {
            if (hasFilename(p))
                continue;
            const QString ct = p.contentType();
            if (ct == QLatin1String("text/plain") && body.isEmpty())
                body = p.decodedText(BadBytes::Drop);
            else if (ct == QLatin1String("text/html") && html.isEmpty())
                html = p.decodedText(BadBytes::Drop);
            if (!body.isEmpty())
                break;
        }
    } else if (auto root = msg->root()) {
        const QString ct = root->contentType();
        if (ct == QLatin1String("text/html"))
            html = root->decodedText(BadBytes::Drop);
        else if (ct.startsWith(QLatin1String("text/")))
            body = root->decodedText(BadBytes::Drop);
        else
            rootIsDocument = !root->isMessagePart();
    }
    if (body.isEmpty() && !html.isEmpty())
        body = _html_to_text(html);
    r.body = body;

    int number = 0;
    for (size_t i = 0; i < parts.size(); ++i) {
        const MimePart& p = parts[i];
        if (p.isMessagePart()) {
            QByteArray data = p.embeddedMessage(msg->usesCrlf());
            if (data.isEmpty())
                continue;
            ++number;
            AttachmentRecord a;
            a.filename = forwardedMessageName(p);
            a.mimeType = QStringLiteral("message/rfc822");
            a.data = std::move(data);
            r.attachments.push_back(std::move(a));
            continue;
        }
        const bool named = hasFilename(p);
        const bool document = i == 0 && rootIsDocument;
        const bool attached = p.disposition().contains(QLatin1String("attachment"));
        if ((!attached && !named && !document) || p.isMultipart())
            continue;
        AttachmentData data = p.content();  // decoded when first read
        // An empty file sent as an attachment is still one (filed as the empty original
        // it is); an empty bare body is no document.
        if (data.isEmpty() && !attached && !named)
            continue;
        ++number;
        AttachmentRecord a;
        a.filename = _get_attachment_filename(p, number);
        a.filename_raw = raw_attachment_name(partName(p));
        a.data = std::move(data);
        r.attachments.push_back(std::move(a));
    }
    r.not_listed = too_deep_notes(tooDeep);
    expand_tnef_attachments(r);
    return r;
}

}  // namespace brv::mail::mime
