#include "filing/content_kind.h"

#include <QRegularExpression>
#include <QSet>
#include <algorithm>
#include <zip.h>
#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-memory.h>
#include <gsf/gsf-input.h>

#include "core/files.h"
#include "filing/log.h"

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

// An OLE2 compound file in memory, read only, through libgsf; released when it goes out of
// scope. ok() is false for bytes whose directory cannot be read.
class OleReader {
public:
    explicit OleReader(const QByteArray& bytes) : bytes_(bytes)
    {
        input_ = gsf_input_memory_new(reinterpret_cast<const guint8*>(bytes_.constData()), gsf_off_t(bytes_.size()), FALSE);
        if (!input_)
            return;
        GError* err = nullptr;
        ole_ = gsf_infile_msole_new(input_, &err);
        if (err) {
            qCDebug(lcFiling) << "OLE2 directory not read:" << err->message;
            g_error_free(err);
        }
    }
    ~OleReader()
    {
        if (ole_)
            g_object_unref(ole_);
        if (input_)
            g_object_unref(input_);
    }
    OleReader(const OleReader&) = delete;
    OleReader& operator=(const OleReader&) = delete;

    bool ok() const { return ole_ != nullptr; }

    // Names of the top-level entries.
    QStringList names() const { return namesOf(ole_); }

    static QStringList namesOf(GsfInfile* dir)
    {
        QStringList out;
        if (!dir)
            return out;
        const int n = gsf_infile_num_children(dir);
        for (int i = 0; i < n; ++i)
            if (const char* name = gsf_infile_name_by_index(dir, i))
                out << QString::fromUtf8(name);
        return out;
    }

    // The first bytes (at most max) of a top-level stream, or nothing.
    QByteArray head(const char* stream, qint64 max) const { return headOf(ole_, stream, max); }

    static QByteArray headOf(GsfInfile* dir, const char* stream, qint64 max)
    {
        if (!dir)
            return {};
        GsfInput* child = gsf_infile_child_by_name(dir, stream);
        if (!child)
            return {};
        QByteArray out;
        const qint64 n = std::min<qint64>(max, qint64(gsf_input_size(child)));
        if (n > 0) {
            if (const guint8* data = gsf_input_read(child, size_t(n), nullptr))
                out = QByteArray(reinterpret_cast<const char*>(data), qsizetype(n));
        }
        g_object_unref(child);
        return out;
    }

    GsfInfile* root() const { return ole_; }

private:
    QByteArray bytes_;   // the memory input reads from it
    GsfInput* input_ = nullptr;
    GsfInfile* ole_ = nullptr;
};

bool isOle2(const QByteArray& b) { return b.startsWith("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"); }

bool hasPrefix(const QStringList& names, const QString& prefix)
{
    for (const QString& n : names)
        if (n.startsWith(prefix, Qt::CaseInsensitive))
            return true;
    return false;
}

quint16 le16(const QByteArray& b, qsizetype at) { return b.size() >= at + 2 ? quint16(uchar(b[at]) | uchar(b[at + 1]) << 8) : 0; }

// Encrypted 97-2003 files: Word's FIB says so (fEncrypted), Excel's stream carries a
// FILEPASS record among its first records, PowerPoint an "EncryptedSummary" stream.
bool legacyEncrypted(const OleReader& ole, const QStringList& names)
{
    if (names.contains(QStringLiteral("WordDocument"))) {
        const QByteArray fib = ole.head("WordDocument", 12);
        return fib.size() >= 12 && (uchar(fib[11]) & 0x01) != 0;
    }
    if (names.contains(QStringLiteral("Workbook")) || names.contains(QStringLiteral("Book"))) {
        const QByteArray wb = ole.head(names.contains(QStringLiteral("Workbook")) ? "Workbook" : "Book", 4096);
        qsizetype pos = 0;
        for (int records = 0; records < 64 && pos + 4 <= wb.size(); ++records) {
            const quint16 type = le16(wb, pos), len = le16(wb, pos + 2);
            if (type == 0x002F)
                return true;
            pos += 4 + len;
        }
        return false;
    }
    return names.contains(QStringLiteral("EncryptedSummary"));
}

QString declaredExtension(const QString& declaredName)
{
    return declaredName.contains(QLatin1Char('.')) ? declaredName.section(QLatin1Char('.'), -1).toLower() : QString();
}

ContentKind oleKind(const QByteArray& b, const QString& declaredName)
{
    const QString ext = declaredExtension(declaredName);
    const OleReader ole(b);
    if (!ole.ok()) {
        // A directory that cannot be read: the declared extension picks among the three.
        if (ext == QLatin1String("xls"))
            return {Kind::Xls, QStringLiteral("xls")};
        if (ext == QLatin1String("ppt"))
            return {Kind::Ppt, QStringLiteral("ppt")};
        return {Kind::Doc, QStringLiteral("doc")};
    }
    const QStringList names = ole.names();
    if (hasPrefix(names, QStringLiteral("__substg1.0_")))
        return {Kind::Msg, QStringLiteral("msg")};
    if (names.contains(QStringLiteral("EncryptedPackage"))) {
        // A protected Word, Excel or PowerPoint file: its application is inside the
        // encrypted part, so the declared Office extension stays.
        static const struct {
            const char* ext;
            Kind kind;
        } ooxml[] = {{"docx", Kind::Docx}, {"docm", Kind::Docx}, {"xlsx", Kind::Xlsx}, {"xlsm", Kind::Xlsx},
                     {"pptx", Kind::Pptx}, {"pptm", Kind::Pptx}};
        for (const auto& o : ooxml)
            if (ext == QLatin1String(o.ext))
                return {o.kind, ext};
        return {Kind::Bin, QStringLiteral("bin")};
    }
    if (names.contains(QStringLiteral("WordDocument")))
        return {Kind::Doc, QStringLiteral("doc")};
    if (names.contains(QStringLiteral("Workbook")) || names.contains(QStringLiteral("Book")))
        return {Kind::Xls, QStringLiteral("xls")};
    if (names.contains(QStringLiteral("PowerPoint Document")))
        return {Kind::Ppt, QStringLiteral("ppt")};
    return {Kind::Bin, QStringLiteral("bin")};   // another application's compound file
}

// A UTF-16LE (…001F) or 8-bit (…001E) string property of a .msg storage.
QString msgString(GsfInfile* storage, const char* tag)
{
    const QByteArray wide = OleReader::headOf(storage, (QByteArray("__substg1.0_") + tag + "001F").constData(), 4096);
    if (!wide.isEmpty())
        return QString::fromUtf16(reinterpret_cast<const char16_t*>(wide.constData()), wide.size() / 2).remove(QChar(0)).trimmed();
    const QByteArray narrow = OleReader::headOf(storage, (QByteArray("__substg1.0_") + tag + "001E").constData(), 4096);
    return QString::fromLatin1(narrow).remove(QChar(0)).trimmed();
}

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
    case Kind::Msg: return QStringLiteral("msg");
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
    if (isOle2(b))
        return oleKind(b, declaredName);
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

bool is_password_protected(const QByteArray& bytes)
{
    if (!isOle2(bytes))
        return false;
    const OleReader ole(bytes);
    if (!ole.ok())
        return false;
    const QStringList names = ole.names();
    return names.contains(QStringLiteral("EncryptedPackage")) || legacyEncrypted(ole, names);
}

QStringList msg_attachment_names(const QByteArray& bytes)
{
    QStringList out;
    if (!isOle2(bytes))
        return out;
    const OleReader ole(bytes);
    if (!ole.ok())
        return out;
    QStringList storages;
    for (const QString& n : ole.names())
        if (n.startsWith(QLatin1String("__attach_version1.0_"), Qt::CaseInsensitive))
            storages << n;
    std::sort(storages.begin(), storages.end());
    for (const QString& st : storages) {
        GsfInput* child = gsf_infile_child_by_name(ole.root(), st.toUtf8().constData());
        if (!child)
            continue;
        if (GSF_IS_INFILE(child)) {
            auto* storage = GSF_INFILE(child);
            QString name = msgString(storage, "3707");   // long file name
            if (name.isEmpty())
                name = msgString(storage, "3704");       // short file name
            if (name.isEmpty())
                name = msgString(storage, "3001");       // display name
            out << (name.isEmpty() ? QStringLiteral("pièce jointe %1").arg(out.size() + 1) : name);
        }
        g_object_unref(child);
    }
    return out;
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
    // "CON", "NUL.txt", "COM1.pdf": names no Windows machine or share can open.
    if (core::isWindowsDeviceName(base))
        base += QLatin1Char('_');
    return base;
}

}  // namespace brv::filing
