#pragma once
#include <QByteArray>
#include <QString>

namespace brv::filing {

// Kind of an attachment's content ("pdf", "image", "docx", "odt", "zip", "rtf", "txt",
// "bin") and the extension it gives ("pdf", "png", "jpg", "tif", "gif", "bmp", "heic", ...).
struct ContentKind {
    QString kind;
    QString ext;
    bool operator==(const ContentKind&) const = default;
};

// Detection from the bytes (and the MIME hint for HEIC/HEIF and text/*); the name never decides.
ContentKind _detect_from_bytes(const QByteArray& bytes, const QString& mimeHint = {});

// Clean file name of an attachment: last path component, NUL removed; empty for "",
// ".", ".." and names ending with "?"; runs of other characters than letters, digits,
// "_", "-", ".", space, "(", ")", "[", "]" → "_"; spaces, dots and "_" stripped at both ends.
QString _sanitize_name(const QString& name);

// The base of the stored name for attachment n (1-based): the stem of the clean name
// stripped of spaces, dots and "_", or "pj_NN" when empty.
QString attachment_base_name(const QString& filename, int n);

}  // namespace brv::filing
