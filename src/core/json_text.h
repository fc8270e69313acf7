#pragma once
#include <QByteArray>
#include <QJsonValue>
#include <optional>

namespace brv::core {

// JSON text with two-space indentation, keys in the object's order.
// ensureAscii writes every non-ASCII character as a \u escape.
QByteArray toJsonText(const QJsonValue& value, bool ensureAscii = false, int indent = 2);

// Parses UTF-8 JSON text (plain or escaped); nothing when the bytes are not
// valid UTF-8 or not valid JSON.
std::optional<QJsonValue> parseJsonText(const QByteArray& bytes);

}  // namespace brv::core
