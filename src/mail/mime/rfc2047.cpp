#include <QRegularExpression>

#include "mail/mime/rfc2047.h"

namespace brv::mail::mime {

namespace {

int hexVal(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

QByteArray decodeQ(const QByteArray& s)
{
    QByteArray out;
    out.reserve(s.size());
    for (qsizetype i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '_') {
            out.append(' ');
        } else if (c == '=' && i + 2 < s.size() && hexVal(s[i + 1]) >= 0 && hexVal(s[i + 2]) >= 0) {
            out.append(char(hexVal(s[i + 1]) * 16 + hexVal(s[i + 2])));
            i += 2;
        } else {
            out.append(c);
        }
    }
    return out;
}

QByteArray decodeB(QByteArray s)
{
    // Lenient: missing padding is added, stray characters are ignored.
    QByteArray clean;
    clean.reserve(s.size());
    for (char c : s)
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/')
            clean.append(c);
    while (clean.size() % 4 != 0)
        clean.append('=');
    return QByteArray::fromBase64(clean);
}

const QRegularExpression& encodedWord()
{
    static const QRegularExpression re(QStringLiteral("=\\?([^?\\s]*)\\?([bBqQ])\\?([^?\\s]*)\\?="));
    return re;
}

}  // namespace

std::vector<HeaderChunk> splitRfc2047(const QByteArray& value)
{
    std::vector<HeaderChunk> chunks;
    // The pattern runs over Latin-1 text so that byte offsets stay byte offsets.
    const QString text = QString::fromLatin1(value);
    qsizetype pos = 0;
    bool lastEncoded = false;
    auto it = encodedWord().globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        const qsizetype start = m.capturedStart();
        if (start > pos) {
            const QByteArray between = value.mid(pos, start - pos);
            // White space between two encoded words belongs to no chunk.
            if (!(lastEncoded && between.trimmed().isEmpty())) {
                HeaderChunk plain;
                plain.raw = between;
                chunks.push_back(std::move(plain));
            }
        }
        HeaderChunk c;
        c.encoded = true;
        c.raw = value.mid(start, m.capturedLength());
        QString cs = m.captured(1).toLower();
        const qsizetype star = cs.indexOf(QLatin1Char('*'));
        if (star >= 0)
            cs.truncate(star);
        c.charset = cs;
        const QByteArray payload = m.captured(3).toLatin1();
        c.bytes = m.captured(2).compare(QLatin1String("b"), Qt::CaseInsensitive) == 0 ? decodeB(payload)
                                                                                      : decodeQ(payload);
        chunks.push_back(std::move(c));
        pos = m.capturedEnd();
        lastEncoded = true;
    }
    if (pos < value.size()) {
        HeaderChunk plain;
        plain.raw = value.mid(pos);
        chunks.push_back(std::move(plain));
    }
    return chunks;
}

static QString chunkText(const HeaderChunk& c, BadBytes mode)
{
    if (c.encoded)
        return decodeCharset(c.bytes, c.charset, mode);
    return decodeCharset(c.raw, QString(), mode);
}

QString decodeFirstChunk(const QByteArray& value, BadBytes mode)
{
    const std::vector<HeaderChunk> chunks = splitRfc2047(value);
    if (chunks.empty())
        return {};
    return chunkText(chunks.front(), mode);
}

QString decodeAllChunks(const QByteArray& value, BadBytes mode)
{
    QString out;
    for (const HeaderChunk& c : splitRfc2047(value))
        out += chunkText(c, mode);
    return out;
}

QString decodeAddressHeader(const QByteArray& value, BadBytes mode)
{
    QString out;
    for (const HeaderChunk& c : splitRfc2047(value)) {
        QString t = chunkText(c, mode);
        if (c.encoded) {
            t.replace(QLatin1Char('<'), QChar(0x2039));
            t.replace(QLatin1Char('>'), QChar(0x203A));
            t.replace(QLatin1Char('@'), QChar(0xFF20));
        }
        out += t;
    }
    return out;
}

}  // namespace brv::mail::mime
