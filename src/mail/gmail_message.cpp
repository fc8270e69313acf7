#include "mail/gmail_message.h"

#include <QJsonArray>
#include <QStringList>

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

struct Walk {
    QStringList plain, html;
    std::vector<AttachmentRecord> attachments;

    void part(const QJsonObject& p)
    {
        const QString mime = p.value(QStringLiteral("mimeType")).toString();
        const QString filename = p.value(QStringLiteral("filename")).toString();
        const QJsonObject body = p.value(QStringLiteral("body")).toObject();
        const QString data = body.value(QStringLiteral("data")).toString();
        const QString attachmentId = body.value(QStringLiteral("attachmentId")).toString();

        if (!data.isEmpty() && (mime == QLatin1String("text/plain") || mime == QLatin1String("text/html"))) {
            const QString text = utf8_dropping_invalid(decode_base64url(data));
            (mime == QLatin1String("text/plain") ? plain : html).append(text);
        }
        if (!filename.isEmpty() && !attachmentId.isEmpty()) {
            AttachmentRecord a;
            a.filename = filename;
            a.mimeType = mime;
            a.attachmentId = attachmentId;
            a.size = sizeOf(body.value(QStringLiteral("size")));
            attachments.push_back(std::move(a));
        }
        for (const QJsonValue& sub : p.value(QStringLiteral("parts")).toArray())
            part(sub.toObject());
    }
};

}  // namespace

MailRecord record_from_message(const QJsonObject& message, const QString& listedId)
{
    const QJsonObject payload = message.value(QStringLiteral("payload")).toObject();
    const QJsonArray headers = payload.value(QStringLiteral("headers")).toArray();

    MailRecord r;
    r.id = listedId;
    r.subject = firstHeader(headers, QStringLiteral("Subject"));
    r.from = firstHeader(headers, QStringLiteral("From"));
    r.date = firstHeader(headers, QStringLiteral("Date"));

    Walk w;
    w.part(payload);
    if (!w.plain.isEmpty())
        r.body = w.plain.join(QLatin1Char('\n')).trimmed();
    else if (!w.html.isEmpty())
        r.body = w.html.join(QLatin1Char('\n')).trimmed();
    r.attachments = std::move(w.attachments);
    return r;
}

}  // namespace brv::mail::gmail
