#pragma once
#include <QByteArray>
#include <QString>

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
// forwarded messages (message/rfc822 → "eml"),
// and the declared file name only picks doc, xls or ppt for an OLE2 compound file (the
// name never decides otherwise). OOXML by its members (word/document.xml → docx, xl/ →
// xlsx, ppt/ → pptx), ODF by its "mimetype" entry (odt, ods, odp, odg), WebP by its RIFF
// header; a winmail.dat (TNEF signature or type) stays "bin" with the extension "dat".
// Without any MIME hint, readable text (no control characters) is text: csv or
// html by the declared extension, else txt.
ContentKind _detect_from_bytes(const QByteArray& bytes, const QString& mimeHint = {}, const QString& declaredName = {});

// Clean file name of an attachment: last path component, NUL removed; empty for "",
// ".", ".." and names ending with "?"; runs of other characters than letters, digits,
// "_", "-", ".", space, "(", ")", "[", "]" → "_"; spaces, dots and "_" stripped at both ends.
QString _sanitize_name(const QString& name);

// The base of the stored name for attachment n (1-based): the stem of the clean name
// stripped of spaces, dots and "_", or "pj_NN" when empty.
QString attachment_base_name(const QString& filename, int n);

}  // namespace brv::filing
