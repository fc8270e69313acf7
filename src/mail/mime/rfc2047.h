#pragma once
#include <QByteArray>
#include <QString>
#include <vector>

#include "mail/mime/charset.h"

namespace brv::mail::mime {

// RFC 2047 chunks of a header value: runs of encoded words and plain runs, in order.
// Adjacent encoded words separated only by white space are separate chunks (the white
// space between them belongs to no chunk, as RFC 2047 says it is ignored).
struct HeaderChunk {
    bool encoded = false;
    QByteArray raw;        // the raw text of the chunk
    QString charset;       // encoded only (lower case, RFC 2231 language stripped)
    QByteArray bytes;      // encoded only: the decoded bytes (B or Q)
};
std::vector<HeaderChunk> splitRfc2047(const QByteArray& value);

// The first chunk only, decoded (charset or UTF-8 when it names none; mode for bad bytes).
// A value without encoded words stays whole (as UTF-8 text). Empty value → empty text.
QString decodeFirstChunk(const QByteArray& value, BadBytes mode = BadBytes::Drop);
// All chunks: encoded ones decoded, plain ones as they are (UTF-8), joined.
QString decodeAllChunks(const QByteArray& value, BadBytes mode = BadBytes::Replace);

// An address header (From, To, Cc) decoded for display. Encoded words may only carry
// display names, so in their decoded text "<", ">" and "@" become look-alikes (‹ › ＠):
// a name like "=?utf-8?q?x_<boss@cabinet.fr>?=" can never pass for the sender's address
// in the address extraction and the sender memory.
QString decodeAddressHeader(const QByteArray& value, BadBytes mode = BadBytes::Replace);

}  // namespace brv::mail::mime
