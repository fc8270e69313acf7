#include "filing/content_kind.h"

#include <QRegularExpression>
#include <QSet>
#include <algorithm>
#include <zip.h>

namespace brv::filing {

namespace {

// A ZIP archive in memory, read only; closed when it goes out of scope.
class ZipReader {
public:
    explicit ZipReader(const QByteArray& bytes)
    {
        zip_error_t error;
        zip_error_init(&error);
        zip_source_t* src = zip_source_buffer_create(bytes.constData(), zip_uint64_t(bytes.size()), 0, &error);
        if (src) {
            za_ = zip_open_from_source(src, ZIP_RDONLY, &error);
            if (!za_)
                zip_source_free(src);
        }
        zip_error_fini(&error);
    }
    ~ZipReader()
    {
        if (za_)
            zip_discard(za_);   // also frees the source
    }
    ZipReader(const ZipReader&) = delete;
    ZipReader& operator=(const ZipReader&) = delete;

    bool ok() const { return za_ != nullptr; }

    // Lower-cased member names.
    QSet<QString> names() const
    {
        QSet<QString> out;
        const zip_int64_t n = zip_get_num_entries(za_, 0);
        for (zip_int64_t i = 0; i < n; ++i) {
            const char* name = zip_get_name(za_, zip_uint64_t(i), ZIP_FL_ENC_GUESS);
            if (name)
                out.insert(QString::fromUtf8(name).toLower());
        }
        return out;
    }

    // The first bytes of a member (at most max), or nothing.
    QByteArray head(const char* member, int max) const
    {
        zip_file_t* f = zip_fopen(za_, member, ZIP_FL_NOCASE);
        if (!f)
            return {};
        QByteArray buf(max, Qt::Uninitialized);
        const zip_int64_t got = zip_fread(f, buf.data(), zip_uint64_t(max));
        zip_fclose(f);
        return got > 0 ? buf.left(qsizetype(got)) : QByteArray();
    }

private:
    zip_t* za_ = nullptr;
};

bool at(const QByteArray& b, qsizetype pos, const char* sig, qsizetype len)
{
    return b.size() >= pos + len && memcmp(b.constData() + pos, sig, size_t(len)) == 0;
}

ContentKind zipKind(const QByteArray& bytes)
{
    const ContentKind zip{Kind::Zip, QStringLiteral("zip")};
    const ZipReader z(bytes);
    if (!z.ok())
        return zip;
    const QSet<QString> names = z.names();
    if (names.contains(QStringLiteral("word/document.xml")))
        return {Kind::Docx, QStringLiteral("docx")};
    auto hasFolder = [&](const QString& prefix) {
        for (const QString& n : names)
            if (n.startsWith(prefix) && n.size() > prefix.size())
                return true;
        return false;
    };
    const bool contentTypes = names.contains(QStringLiteral("[content_types].xml"));
    if (hasFolder(QStringLiteral("xl/")) && (contentTypes || names.contains(QStringLiteral("xl/workbook.xml"))))
        return {Kind::Xlsx, QStringLiteral("xlsx")};
    if (hasFolder(QStringLiteral("ppt/")) && (contentTypes || names.contains(QStringLiteral("ppt/presentation.xml"))))
        return {Kind::Pptx, QStringLiteral("pptx")};
    if (names.contains(QStringLiteral("content.xml")) && names.contains(QStringLiteral("mimetype"))) {
        const QByteArray mt = z.head("mimetype", 128).trimmed();
        static const struct {
            const char* mime;
            Kind kind;
            const char* ext;
        } odf[] = {{"application/vnd.oasis.opendocument.spreadsheet", Kind::Ods, "ods"},
                   {"application/vnd.oasis.opendocument.presentation", Kind::Odp, "odp"},
                   {"application/vnd.oasis.opendocument.graphics", Kind::Odg, "odg"}};
        for (const auto& o : odf)
            if (mt == o.mime)
                return {o.kind, QString::fromLatin1(o.ext)};
        return {Kind::Odt, QStringLiteral("odt")};   // text, and any other OpenDocument file
    }
    return zip;
}

// Readable text: no control characters other than white space in its first 64 KiB.
bool looksLikeText(const QByteArray& b)
{
    if (b.isEmpty())
        return false;
    const qsizetype n = std::min<qsizetype>(b.size(), 64 * 1024);
    for (qsizetype i = 0; i < n; ++i) {
        const auto c = uchar(b[i]);
        if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f') || c == 0x7F)
            return false;
    }
    return true;
}

}  // namespace

QString kindName(Kind k)
{
    switch (k) {
    case Kind::Pdf: return QStringLiteral("pdf");
    case Kind::Image: return QStringLiteral("image");
    case Kind::Docx: return QStringLiteral("docx");
    case Kind::Xlsx: return QStringLiteral("xlsx");
    case Kind::Pptx: return QStringLiteral("pptx");
    case Kind::Odt: return QStringLiteral("odt");
    case Kind::Ods: return QStringLiteral("ods");
    case Kind::Odp: return QStringLiteral("odp");
    case Kind::Odg: return QStringLiteral("odg");
    case Kind::Doc: return QStringLiteral("doc");
    case Kind::Xls: return QStringLiteral("xls");
    case Kind::Ppt: return QStringLiteral("ppt");
    case Kind::Csv: return QStringLiteral("csv");
    case Kind::Html: return QStringLiteral("html");
    case Kind::Rtf: return QStringLiteral("rtf");
    case Kind::Txt: return QStringLiteral("txt");
    case Kind::Eml: return QStringLiteral("eml");
    case Kind::Zip: return QStringLiteral("zip");
    case Kind::Bin: return QStringLiteral("bin");
    }
    return QStringLiteral("bin");
}

ContentKind _detect_from_bytes(const QByteArray& b, const QString& mimeHint, const QString& declaredName)
{
    const QString hint = mimeHint.trimmed().toLower();
    auto image = [](const char* ext) { return ContentKind{Kind::Image, QString::fromLatin1(ext)}; };
    if (hint == QLatin1String("image/heic") || hint == QLatin1String("image/heif"))
        return image("heic");
    if (b.startsWith("%PDF-"))
        return {Kind::Pdf, QStringLiteral("pdf")};
    if (at(b, 0, "\x89PNG\r\n\x1a\n", 8))
        return image("png");
    if (at(b, 0, "\xFF\xD8\xFF", 3))
        return image("jpg");
    if (at(b, 0, "II*\0", 4) || at(b, 0, "MM\0*", 4))
        return image("tif");
    if (b.startsWith("GIF87a") || b.startsWith("GIF89a"))
        return image("gif");
    if (b.startsWith("BM"))
        return image("bmp");
    if (b.size() >= 12 && at(b, 4, "ftyp", 4)) {
        static const QList<QByteArray> brands{"heic", "heix", "hevc", "hevx", "heif", "mif1", "msf1"};
        if (brands.contains(b.mid(8, 4)))
            return image("heic");
    }
    if (at(b, 0, "RIFF", 4) && at(b, 8, "WEBP", 4))
        return image("webp");
    if (b.startsWith("{\\rtf"))
        return {Kind::Rtf, QStringLiteral("rtf")};
    if (at(b, 0, "PK\x03\x04", 4))
        return zipKind(b);
    // An Outlook winmail.dat kept as received: its own extension, never converted.
    if (at(b, 0, "\x78\x9F\x3E\x22", 4) || hint == QLatin1String("application/ms-tnef") ||
        hint == QLatin1String("application/vnd.ms-tnef"))
        return {Kind::Bin, QStringLiteral("dat")};
    if (at(b, 0, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8)) {
        // An OLE2 compound file (Word, Excel or PowerPoint 97-2003): its directory names
        // the application only deep inside, so the declared extension picks among the three.
        const QString ext = declaredName.section(QLatin1Char('.'), -1).toLower();
        if (declaredName.contains(QLatin1Char('.')) && ext == QLatin1String("xls"))
            return {Kind::Xls, QStringLiteral("xls")};
        if (declaredName.contains(QLatin1Char('.')) && ext == QLatin1String("ppt"))
            return {Kind::Ppt, QStringLiteral("ppt")};
        return {Kind::Doc, QStringLiteral("doc")};
    }
    if (hint == QLatin1String("text/csv") || hint == QLatin1String("text/comma-separated-values"))
        return {Kind::Csv, QStringLiteral("csv")};
    if (hint == QLatin1String("text/html"))
        return {Kind::Html, QStringLiteral("html")};
    if (hint.startsWith(QLatin1String("text/")))
        return {Kind::Txt, QStringLiteral("txt")};
    if (hint == QLatin1String("message/rfc822"))
        return {Kind::Eml, QStringLiteral("eml")};
    if (hint.isEmpty() && looksLikeText(b)) {
        // No type declared (readers of raw messages give none): readable text stays text,
        // and the declared extension only tells CSV and HTML from plain text.
        const QString ext = declaredName.contains(QLatin1Char('.')) ? declaredName.section(QLatin1Char('.'), -1).toLower() : QString();
        if (ext == QLatin1String("csv"))
            return {Kind::Csv, QStringLiteral("csv")};
        if (ext == QLatin1String("htm") || ext == QLatin1String("html"))
            return {Kind::Html, QStringLiteral("html")};
        return {Kind::Txt, QStringLiteral("txt")};
    }
    return {Kind::Bin, QStringLiteral("bin")};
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
