#pragma once
#include <QByteArray>
#include <QString>

namespace brv::mail::mime {

// How undecodable bytes are handled when bytes become text.
enum class BadBytes { Drop, Replace };

// Bytes in a charset → text. An empty charset means UTF-8. A charset no decoder knows
// reads the bytes as UTF-8 when they are valid UTF-8, else as windows-1252: one odd
// label never makes a mail unreadable.
QString decodeCharset(const QByteArray& bytes, const QString& charset, BadBytes mode);

}  // namespace brv::mail::mime
