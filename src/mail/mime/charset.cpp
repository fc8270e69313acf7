#include <gmime/gmime.h>
#include <iconv.h>

#include <cerrno>

#include "mail/mime/charset.h"

#include <QByteArrayView>

#include "mail/log.h"

namespace brv::mail::mime {

namespace {

bool isUtf8Name(const QByteArray& n)
{
    return n == "utf-8" || n == "utf8";
}

// UTF-8 with invalid sequences dropped or replaced, without iconv.
QString decodeUtf8(const QByteArray& bytes, BadBytes mode)
{
    QString out;
    out.reserve(bytes.size());
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.constData());
    const qsizetype n = bytes.size();
    qsizetype i = 0;
    while (i < n) {
        const unsigned char c = s[i];
        if (c < 0x80) {
            out.append(QChar(c));
            ++i;
            continue;
        }
        int len = 0;
        char32_t cp = 0;
        char32_t min = 0;
        if ((c & 0xE0) == 0xC0) {
            len = 2;
            cp = c & 0x1F;
            min = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3;
            cp = c & 0x0F;
            min = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4;
            cp = c & 0x07;
            min = 0x10000;
        }
        bool ok = len > 0 && i + len <= n;
        for (int k = 1; ok && k < len; ++k) {
            if ((s[i + k] & 0xC0) != 0x80)
                ok = false;
            else
                cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        if (ok && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)))
            ok = false;
        if (!ok) {
            if (mode == BadBytes::Replace)
                out.append(QChar(0xFFFD));
            ++i;
            continue;
        }
        const char32_t one[1] = {cp};
        out.append(QString::fromUcs4(one, 1));
        i += len;
    }
    return out;
}

}  // namespace

QString decodeCharset(const QByteArray& bytes, const QString& charset, BadBytes mode)
{
    QByteArray name = charset.trimmed().toLower().toLatin1();
    if (name.isEmpty() || isUtf8Name(name))
        return decodeUtf8(bytes, mode);
    if (name == "us-ascii" || name == "ascii") {
        QString out;
        out.reserve(bytes.size());
        for (char ch : bytes) {
            const unsigned char c = static_cast<unsigned char>(ch);
            if (c < 0x80)
                out.append(QChar(c));
            else if (mode == BadBytes::Replace)
                out.append(QChar(0xFFFD));
        }
        return out;
    }
    if (name == "iso-8859-1" || name == "latin1" || name == "latin-1" || name == "iso8859-1")
        return QString::fromLatin1(bytes);
    const char* iconvName = g_mime_charset_iconv_name(name.constData());
    iconv_t cd = iconv_open("UTF-8", iconvName ? iconvName : name.constData());
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        // A name no decoder knows: the text is most likely UTF-8, else the Windows
        // code page that mail programs write under any label.
        qCInfo(lcMail) << "unknown charset" << charset.trimmed() << "read as UTF-8 or windows-1252";
        if (QByteArrayView(bytes).isValidUtf8())
            return decodeUtf8(bytes, mode);
        return decodeCharset(bytes, QStringLiteral("windows-1252"), mode);
    }
    QByteArray out;
    out.resize(bytes.size() * 4 + 16);
    char* in = const_cast<char*>(bytes.constData());
    size_t inLeft = size_t(bytes.size());
    size_t used = 0;
    while (inLeft > 0) {
        char* op = out.data() + used;
        size_t outLeft = size_t(out.size()) - used;
        const size_t r = iconv(cd, &in, &inLeft, &op, &outLeft);
        used = size_t(op - out.data());
        if (r != size_t(-1))
            break;
        if (errno == E2BIG) {
            out.resize(out.size() * 2);
            continue;
        }
        // EILSEQ or EINVAL: one undecodable byte.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        ++in;
        --inLeft;
        if (mode == BadBytes::Replace) {
            if (size_t(out.size()) - used < 8)
                out.resize(out.size() * 2);
            out.replace(qsizetype(used), 3, "\xEF\xBF\xBD");
            used += 3;
        }
    }
    // Flush any shift state.
    {
        char* op = out.data() + used;
        size_t outLeft = size_t(out.size()) - used;
        if (outLeft < 16) {
            out.resize(out.size() + 16);
            op = out.data() + used;
            outLeft = size_t(out.size()) - used;
        }
        iconv(cd, nullptr, nullptr, &op, &outLeft);
        used = size_t(op - out.data());
    }
    iconv_close(cd);
    out.truncate(qsizetype(used));
    return QString::fromUtf8(out);
}

}  // namespace brv::mail::mime
