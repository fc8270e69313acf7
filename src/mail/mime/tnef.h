#pragma once
#include <QByteArray>
#include <QString>
#include <optional>
#include <vector>

// Reader of the Transport Neutral Encapsulation Format: the "winmail.dat" part
// (application/ms-tnef) in which Outlook sends the files and the text of a mail written
// in its rich-text format. Every read is bounded by the stream's own length and by the
// limits below; damaged bytes give what could be read and the reason, never a crash.

namespace brv::mail::mime {

struct TnefLimits {
    int maxDepth = 100;                        // messages attached inside attached messages
    int maxFiles = 1000;                       // files of one stream, nested ones included
    qint64 maxBytes = qint64(160) << 20;       // the stream itself (the largest message read)
    qint64 maxTextBytes = qint64(32) << 20;    // all RTF and HTML bodies of the stream, uncompressed
};

// One file carried by the stream.
struct TnefFile {
    QString name;      // the long file name, else the short one, else the display name or title; may be empty
    QByteArray data;   // as the sender attached it
};

struct TnefContent {
    QString messageClass;   // "IPM.Note", ...
    QString body;           // the plain text, else the RTF or HTML body turned into text; trimmed
    // In stream order; the files of an attached message follow it, its text first
    // ("<its name>.txt") when it has one.
    std::vector<TnefFile> files;
    // Empty when the whole stream was read; else why not, in French ("données tronquées à
    // l'octet 1234"). What was read before the damage is kept above.
    QString damage;
    bool whole() const { return damage.isEmpty(); }
};

// Whether the bytes begin with the TNEF signature.
bool has_tnef_signature(const QByteArray& bytes);

TnefContent read_tnef(const QByteArray& bytes, const TnefLimits& limits = {});

// A compressed RTF body (the LZ77 form Outlook stores, or its uncompressed form): the RTF
// bytes, at most maxBytes; nothing when the bytes are not such a body or it is longer.
std::optional<QByteArray> decompress_rtf(const QByteArray& compressed, qint64 maxBytes = qint64(32) << 20);

// The text of an RTF body (core/rtf_text.h); an HTML body carried inside the RTF
// ("\fromhtml") is taken out and turned into text as an HTML body is. Not trimmed.
QString rtf_body_text(const QByteArray& rtf);

// The text of an HTML body (the house HTML-to-text), each line trimmed.
QString html_body_text(const QString& html);

// A Windows code page (1252, 65001, ...) as a charset name for decodeCharset.
QString codepage_charset(quint32 codepage);

}  // namespace brv::mail::mime
