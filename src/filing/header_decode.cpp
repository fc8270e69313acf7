#include "filing/header_decode.h"

#include <QRegularExpression>
#include <cerrno>
#include <iconv.h>

namespace brv::filing::detail {

namespace {

// Bytes in a charset → text, bad bytes replaced; nothing for an unknown charset.
std::optional<QString> toText(const QByteArray& bytes, QString charset)
{
    charset = charset.trimmed().toLower();
    const qsizetype star = charset.indexOf(QLatin1Char('*'));  // RFC 2231 language
    if (star >= 0)
        charset = charset.left(star);
    if (charset.isEmpty() || charset == QLatin1String("utf-8") || charset == QLatin1String("utf8"))
        return QString::fromUtf8(bytes);
    if (charset == QLatin1String("us-ascii") || charset == QLatin1String("ascii"))
        return QString::fromUtf8(bytes);
    iconv_t cd = iconv_open("UTF-8", charset.toLatin1().constData());
    if (cd == iconv_t(-1))
        return std::nullopt;
    QByteArray out;
    QByteArray in = bytes;
    char* inp = in.data();
    size_t inLeft = size_t(in.size());
    char buf[4096];
    while (inLeft > 0) {
        char* outp = buf;
        size_t outLeft = sizeof buf;
        const size_t r = iconv(cd, &inp, &inLeft, &outp, &outLeft);
        out.append(buf, qsizetype(sizeof buf - outLeft));
        if (r == size_t(-1)) {
            if (errno == E2BIG)
                continue;
            // Invalid or truncated sequence: one replacement character, skip one byte.
            out.append("\xEF\xBF\xBD");
            ++inp;
            --inLeft;
        }
    }
    iconv_close(cd);
    return QString::fromUtf8(out);
}

QByteArray decodeQ(const QByteArray& s)
{
    QByteArray out;
    for (qsizetype i = 0; i < s.size(); ++i) {
        const char c = s.at(i);
        if (c == '_') {
            out.append(' ');
        } else if (c == '=' && i + 2 < s.size()) {
            bool ok = false;
            const int v = s.mid(i + 1, 2).toInt(&ok, 16);
            if (ok) {
                out.append(char(v));
                i += 2;
            } else {
                out.append(c);
            }
        } else {
            out.append(c);
        }
    }
    return out;
}

}  // namespace

std::optional<QString> decode_header_value(const QByteArray& raw)
{
    static const QRegularExpression word(QStringLiteral("=\\?([^?\\s]+)\\?([BbQq])\\?([^?\\s]*)\\?="));
    const QString text = QString::fromUtf8(raw);
    QString out;
    qsizetype pos = 0;
    bool lastEncoded = false;
    auto it = word.globalMatch(text);
    while (it.hasNext()) {
        const auto m = it.next();
        const QString between = text.mid(pos, m.capturedStart() - pos);
        if (!(lastEncoded && between.trimmed().isEmpty()))
            out += between;
        const QByteArray payload = m.captured(3).toLatin1();
        QByteArray bytes;
        if (m.captured(2).compare(QLatin1String("b"), Qt::CaseInsensitive) == 0) {
            auto r = QByteArray::fromBase64Encoding(payload, QByteArray::AbortOnBase64DecodingErrors);
            if (!r)
                return std::nullopt;
            bytes = *r;
        } else {
            bytes = decodeQ(payload);
        }
        const auto piece = toText(bytes, m.captured(1));
        if (!piece)
            return std::nullopt;
        out += *piece;
        pos = m.capturedEnd();
        lastEncoded = true;
    }
    out += text.mid(pos);
    return out.trimmed();
}

std::optional<QByteArray> raw_header(const QByteArray& message, const QByteArray& name)
{
    // Header block: up to the first empty line.
    QByteArray head = message;
    const qsizetype crlf = message.indexOf("\r\n\r\n");
    const qsizetype lf = message.indexOf("\n\n");
    qsizetype end = -1;
    if (crlf >= 0 && (lf < 0 || crlf < lf))
        end = crlf;
    else if (lf >= 0)
        end = lf;
    if (end >= 0)
        head = message.left(end);
    head.replace("\r\n", "\n");
    const QList<QByteArray> lines = head.split('\n');
    const QByteArray wanted = name.toLower() + ':';
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (!lines[i].toLower().startsWith(wanted))
            continue;
        QByteArray value = lines[i].mid(wanted.size());
        while (i + 1 < lines.size() && !lines[i + 1].isEmpty() && (lines[i + 1][0] == ' ' || lines[i + 1][0] == '\t'))
            value += lines[++i];
        return value.trimmed();
    }
    return std::nullopt;
}

}  // namespace brv::filing::detail
