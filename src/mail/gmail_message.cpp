#include "mail/gmail_message.h"

#include <QJsonArray>
#include <QStringList>

#include "mail/mime/addresses.h"
#include "mail/mime/mime_record.h"
#include "mail/mime/rfc2047.h"
#include "mail/shown_text.h"

namespace brv::mail::gmail {

QByteArray decode_base64url(const QString& data)
{
    QByteArray in = data.trimmed().toLatin1();
    // The API writes base64url; tolerate the standard alphabet too.
    in.replace('+', '-').replace('/', '_');
    return QByteArray::fromBase64(in, QByteArray::Base64UrlEncoding);
}

QString utf8_dropping_invalid(const QByteArray& bytes)
{
    QByteArray clean;
    clean.reserve(bytes.size());
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    const qsizetype n = bytes.size();
    qsizetype i = 0;
    while (i < n) {
        const unsigned char c = p[i];
        int len = 0;
        unsigned int lo = 0x80, hi = 0xBF;  // allowed range of the second byte
        if (c < 0x80)
            len = 1;
        else if (c >= 0xC2 && c <= 0xDF)
            len = 2;
        else if (c == 0xE0) {
            len = 3;
            lo = 0xA0;
        } else if (c >= 0xE1 && c <= 0xEC)
            len = 3;
        else if (c == 0xED) {
            len = 3;
            hi = 0x9F;
        } else if (c >= 0xEE && c <= 0xEF)
            len = 3;
        else if (c == 0xF0) {
            len = 4;
            lo = 0x90;
        } else if (c >= 0xF1 && c <= 0xF3)
            len = 4;
        else if (c == 0xF4) {
            len = 4;
            hi = 0x8F;
        }
        bool ok = len > 0 && i + len <= n;
        for (int k = 1; ok && k < len; ++k) {
            const unsigned char b = p[i + k];
            ok = k == 1 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
        }
        if (ok) {
            clean.append(bytes.constData() + i, len);
            i += len;
        } else {
            ++i;
        }
    }
    return QString::fromUtf8(clean);
}

namespace {

QString firstHeader(const QJsonArray& headers, const QString& name)
{
    for (const QJsonValue& h : headers) {
        const QJsonObject o = h.toObject();
        if (o.value(QStringLiteral("name")).toString() == name)
            return o.value(QStringLiteral("value")).toString();
    }
    return {};
}

qint64 sizeOf(const QJsonValue& v)
{
    if (v.isDouble())
        return static_cast<qint64>(v.toDouble());
    if (v.isString())
        return v.toString().toLongLong();
    return 0;
}

QString decodedHeader(const QJsonArray& headers, const QString& name)
{
    return mime::decodeAllChunks(firstHeader(headers, name).toUtf8(), mime::BadBytes::Replace).trimmed();
}

// An address header as the API gives it (decoded text), nothing when absent.
std::optional<QByteArray> addressValue(const QJsonArray& headers, const QString& name)
{
    for (const QJsonValue& h : headers) {
        const QJsonObject o = h.toObject();
        if (o.value(QStringLiteral("name")).toString() == name)
            return o.value(QStringLiteral("value")).toString().toUtf8();
    }
    return std::nullopt;
}

struct Walk {
    QStringList plain, html;
    std::vector<AttachmentRecord> attachments;

    // root: the payload itself; a payload that is neither text nor a container (a
    // scanner's bare PDF) is the mail's document.
    void part(const QJsonObject& p, bool root = false)
    {
        const QString mime = p.value(QStringLiteral("mimeType")).toString().toLower();
        const QString filename = p.value(QStringLiteral("filename")).toString();
        const QJsonObject body = p.value(QStringLiteral("body")).toObject();
        const QString data = body.value(QStringLiteral("data")).toString();
        const QString attachmentId = body.value(QStringLiteral("attachmentId")).toString();
        const bool forwarded = mime == QLatin1String("message/rfc822");
        const bool document = root && !mime.startsWith(QLatin1String("text/")) && !mime.startsWith(QLatin1String("multipart/"));

        // A named part is a file (its text is not the body), whether the API hands over a
        // download handle or puts the content inline in the part.
        const bool named = !filename.trimmed().isEmpty();
        if (!named && !data.isEmpty() && (mime == QLatin1String("text/plain") || mime == QLatin1String("text/html"))) {
            const QString text = utf8_dropping_invalid(decode_base64url(data));
            (mime == QLatin1String("text/plain") ? plain : html).append(text);
        }
        // A named part is a file, with its download handle or its data inline; a forwarded
        // message or the mail's document counts with either too. A named file of 0 bytes
        // comes with neither data nor handle: listed, empty.
        const bool emptyFile = attachmentId.isEmpty() && data.isEmpty() && named &&
                               !mime.startsWith(QLatin1String("multipart/")) && sizeOf(body.value(QStringLiteral("size"))) == 0;
        const bool listed = emptyFile || (!attachmentId.isEmpty() ? named || forwarded || document
                                                                  : !data.isEmpty() && (named || forwarded || document));
        if (listed) {
            AttachmentRecord a;
            if (forwarded)
                a.filename = forwardedName(p, filename);
            else
                a.filename = mime::attachment_filename(filename.isEmpty() ? std::nullopt : std::optional<QString>(filename),
                                                       mime, int(attachments.size()) + 1);
            a.filename_raw = filename;
            a.mimeType = mime;
            if (!attachmentId.isEmpty())
                a.attachmentId = attachmentId;
            else
                a.data = decode_base64url(data);
            a.size = sizeOf(body.value(QStringLiteral("size")));
            attachments.push_back(std::move(a));
        }
        for (const QJsonValue& sub : p.value(QStringLiteral("parts")).toArray())
            part(sub.toObject());
    }

    // Its own name, else the forwarded message's subject + ".eml", else "message.eml".
    static QString forwardedName(const QJsonObject& p, const QString& filename)
    {
        const QString own = mime::_clean_filename(filename);
        if (!own.isEmpty())
            return own;
        // The forwarded message's own headers are those of its first inner part.
        const QJsonArray inner = p.value(QStringLiteral("parts")).toArray();
        const QJsonArray headers = inner.isEmpty() ? QJsonArray()
                                                   : inner.first().toObject().value(QStringLiteral("headers")).toArray();
        const QString subject = mime::_clean_filename(decodedHeader(headers, QStringLiteral("Subject")));
        return subject.isEmpty() ? QStringLiteral("message.eml") : subject + QStringLiteral(".eml");
    }
};

}  // namespace

MailRecord record_from_message(const QJsonObject& message, const QString& listedId)
{
    const QJsonObject payload = message.value(QStringLiteral("payload")).toObject();
    const QJsonArray headers = payload.value(QStringLiteral("headers")).toArray();

    MailRecord r;
    r.id = listedId;
    r.subject_raw = firstHeader(headers, QStringLiteral("Subject"));
    r.subject = shown_text(r.subject_raw);
    mime::set_address_fields(r, addressValue(headers, QStringLiteral("From")), addressValue(headers, QStringLiteral("To")),
                             addressValue(headers, QStringLiteral("Cc")));
    r.date = firstHeader(headers, QStringLiteral("Date"));

    Walk w;
    w.part(payload, true);
    if (!w.plain.isEmpty())
        r.body = w.plain.join(QLatin1Char('\n')).trimmed();
    else if (!w.html.isEmpty())
        r.body = w.html.join(QLatin1Char('\n')).trimmed();
    r.attachments = std::move(w.attachments);
    return r;
}

}  // namespace brv::mail::gmail
