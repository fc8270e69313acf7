#include "filing/content_kind.h"

#include <QRegularExpression>
#include <QSet>
#include <zip.h>

namespace brv::filing {

namespace {

// Lower-cased member names of a ZIP archive; nothing when it cannot be read.
std::optional<QSet<QString>> zipMemberNames(const QByteArray& bytes)
{
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* src = zip_source_buffer_create(bytes.constData(), zip_uint64_t(bytes.size()), 0, &error);
    if (!src) {
        zip_error_fini(&error);
        return std::nullopt;
    }
    zip_t* za = zip_open_from_source(src, ZIP_RDONLY, &error);
    if (!za) {
        zip_source_free(src);
        zip_error_fini(&error);
        return std::nullopt;
    }
    QSet<QString> names;
    const zip_int64_t n = zip_get_num_entries(za, 0);
    for (zip_int64_t i = 0; i < n; ++i) {
        const char* name = zip_get_name(za, zip_uint64_t(i), ZIP_FL_ENC_GUESS);
        if (name)
            names.insert(QString::fromUtf8(name).toLower());
    }
    zip_discard(za);  // also frees the source
    zip_error_fini(&error);
    return names;
}

bool at(const QByteArray& b, qsizetype pos, const char* sig, qsizetype len)
{
    return b.size() >= pos + len && memcmp(b.constData() + pos, sig, size_t(len)) == 0;
}

}  // namespace

ContentKind _detect_from_bytes(const QByteArray& b, const QString& mimeHint)
{
    const QString hint = mimeHint.trimmed().toLower();
    if (hint == QLatin1String("image/heic") || hint == QLatin1String("image/heif"))
        return {QStringLiteral("image"), QStringLiteral("heic")};
    if (b.startsWith("%PDF-"))
        return {QStringLiteral("pdf"), QStringLiteral("pdf")};
    if (at(b, 0, "\x89PNG\r\n\x1a\n", 8))
        return {QStringLiteral("image"), QStringLiteral("png")};
    if (at(b, 0, "\xFF\xD8\xFF", 3))
        return {QStringLiteral("image"), QStringLiteral("jpg")};
    if (at(b, 0, "II*\0", 4) || at(b, 0, "MM\0*", 4))
        return {QStringLiteral("image"), QStringLiteral("tif")};
    if (b.startsWith("GIF87a") || b.startsWith("GIF89a"))
        return {QStringLiteral("image"), QStringLiteral("gif")};
    if (b.startsWith("BM"))
        return {QStringLiteral("image"), QStringLiteral("bmp")};
    if (b.size() >= 12 && at(b, 4, "ftyp", 4)) {
        static const QList<QByteArray> brands{"heic", "heix", "hevc", "hevx", "heif", "mif1", "msf1"};
        if (brands.contains(b.mid(8, 4)))
            return {QStringLiteral("image"), QStringLiteral("heic")};
    }
    if (b.startsWith("{\\rtf"))
        return {QStringLiteral("rtf"), QStringLiteral("rtf")};
    if (at(b, 0, "PK\x03\x04", 4)) {
        const auto names = zipMemberNames(b);
        if (names) {
            if (names->contains(QStringLiteral("word/document.xml")))
                return {QStringLiteral("docx"), QStringLiteral("docx")};
            if (names->contains(QStringLiteral("content.xml")) && names->contains(QStringLiteral("mimetype")))
                return {QStringLiteral("odt"), QStringLiteral("odt")};
        }
        return {QStringLiteral("zip"), QStringLiteral("zip")};
    }
    if (hint.startsWith(QLatin1String("text/")))
        return {QStringLiteral("txt"), QStringLiteral("txt")};
    return {QStringLiteral("bin"), QStringLiteral("bin")};
}

namespace {

QString stripEnds(const QString& s, const QString& chars)
{
    qsizetype a = 0, e = s.size();
    while (a < e && chars.contains(s.at(a)))
        ++a;
    while (e > a && chars.contains(s.at(e - 1)))
        --e;
    return s.mid(a, e - a);
}

}  // namespace

QString _sanitize_name(const QString& name)
{
    QString s = name.trimmed();
    const qsizetype slash = std::max(s.lastIndexOf(QLatin1Char('/')), s.lastIndexOf(QLatin1Char('\\')));
    if (slash >= 0)
        s = s.mid(slash + 1);
    s.remove(QChar(0));
    s = s.trimmed();
    if (s.isEmpty() || s.endsWith(QLatin1Char('?')) || s == QLatin1String(".") || s == QLatin1String(".."))
        return {};
    static const QRegularExpression other(QStringLiteral("[^\\w\\-. ()\\[\\]]+"),
                                          QRegularExpression::UseUnicodePropertiesOption);
    s.replace(other, QStringLiteral("_"));
    s = s.trimmed();
    return stripEnds(s, QStringLiteral(" ._"));
}

QString attachment_base_name(const QString& filename, int n)
{
    const QString clean = _sanitize_name(filename);
    QString base;
    if (!clean.isEmpty()) {
        const qsizetype dot = clean.lastIndexOf(QLatin1Char('.'));
        base = dot > 0 ? clean.left(dot) : clean;
        base = stripEnds(base, QStringLiteral(" ._"));
    }
    if (base.isEmpty() || base == QLatin1String(".."))
        base = QStringLiteral("pj_%1").arg(n, 2, 10, QLatin1Char('0'));
    return base;
}

}  // namespace brv::filing
