#pragma once
// Decoding of the few header values the mail text page shows (filing only).
#include <QByteArray>
#include <QString>
#include <optional>

namespace brv::filing::detail {

// RFC 2047 encoded words decoded with their charset (UTF-8 when none; undecodable bytes
// replaced), pieces joined without added spaces (white space between two encoded words
// dropped), trimmed. Nothing when a charset is unknown or a word is malformed.
std::optional<QString> decode_header_value(const QByteArray& raw);

// The raw (unfolded) value of a top-level header of a raw message; nothing when absent.
std::optional<QByteArray> raw_header(const QByteArray& message, const QByteArray& name);

}  // namespace brv::filing::detail
