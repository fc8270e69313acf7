#pragma once
#include <QByteArray>
#include <QString>
#include <QStringList>

namespace brv::filing {

// What an attachment's bytes hold. Office kinds go through LibreOffice in step 4, images
// (WebP included) through the image path, text and RTF through the typesetting.
enum class Kind {
    Pdf,
    Image,
    Docx,
    Xlsx,
    Pptx,
    Odt,
    Ods,
    Odp,
    Odg,
    Doc,
    Xls,
    Ppt,
    Csv,
    Html,
    Rtf,
    Txt,
    Eml,   // a forwarded message (message/rfc822), kept as it came
    Msg,   // an Outlook message (OLE2 with __substg1.0_ entries), kept as it came
    Zip,
    Bin,
};

// The lower-case name of a kind ("pdf", "image", "docx", ..., "bin"), for logs and tests.
QString kindName(Kind k);

// A detected kind and the extension the stored copy gets ("pdf", "png", "jpg", "tif",
// "gif", "bmp", "heic", "webp", "docx", "xlsx", ..., "bin").
struct ContentKind {
    Kind kind = Kind::Bin;
    QString ext;
    bool operator==(const ContentKind&) const = default;
};

// Detection from the bytes; the MIME hint decides HEIC/HEIF, CSV, HTML, other text/* and
// forwarded messages (message/rfc822 → "eml"). An OLE2 compound file is told by its
// directory: Word ("WordDocument"), Excel ("Workbook", "Book"), PowerPoint ("PowerPoint
// Document"), an Outlook message ("__substg1.0_" entries → "msg"); a password-protected
// OOXML file ("EncryptedPackage") keeps its declared Office extension (else "bin"), as does
// an OLE2 file of another application ("bin"). The declared name decides nothing else,
// except for an OLE2 directory that cannot be read (doc, xls or ppt by its extension). OOXML by its members (word/document.xml → docx, xl/ →
// xlsx, ppt/ → pptx), ODF by its "mimetype" entry (odt, ods, odp, odg), WebP by its RIFF
// header; a winmail.dat (TNEF signature or type) stays "bin" with the extension "dat".
// Without any MIME hint, readable text (no control characters) is text: csv or
// html by the declared extension, else txt.
ContentKind _detect_from_bytes(const QByteArray& bytes, const QString& mimeHint = {}, const QString& declaredName = {});

// Whether an Office file's bytes are protected by a password (OOXML in an OLE2
// "EncryptedPackage", an encrypted Word, Excel or PowerPoint 97-2003 file): no converter
// can open it without the password.
bool is_password_protected(const QByteArray& bytes);

// The file names of the attachments an Outlook message (.msg) carries, in order; empty
// for other bytes.
QStringList msg_attachment_names(const QByteArray& bytes);

// Clean file name of an attachment: last path component, NUL removed; empty for "",
// ".", ".." and names ending with "?"; runs of other characters than letters, digits,
// "_", "-", ".", space, "(", ")", "[", "]" → "_"; spaces, dots and "_" stripped at both ends.
QString _sanitize_name(const QString& name);

// The base of the stored name for attachment n (1-based): the stem of the clean name
// stripped of spaces, dots and "_", or "pj_NN" when empty; a Windows device name
// ("CON", "NUL", "COM1", ...) gets "_" after it.
QString attachment_base_name(const QString& filename, int n);

}  // namespace brv::filing
