#include "core/json_text.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QVariant>
#include <QStringDecoder>
#include <cmath>

namespace brv::core {

namespace {

void appendString(QString& out, const QString& s, bool ascii)
{
    out += QLatin1Char('"');
    for (QChar c : s) {
        const char16_t u = c.unicode();
        switch (u) {
        case '"': out += QLatin1String("\\\""); break;
        case '\\': out += QLatin1String("\\\\"); break;
        case '\n': out += QLatin1String("\\n"); break;
        case '\r': out += QLatin1String("\\r"); break;
        case '\t': out += QLatin1String("\\t"); break;
        case '\b': out += QLatin1String("\\b"); break;
        case '\f': out += QLatin1String("\\f"); break;
        default:
            if (u < 0x20 || (ascii && u > 0x7e)) {
                out += QStringLiteral("\\u%1").arg(unsigned(u), 4, 16, QLatin1Char('0'));
            } else {
                out += c;
            }
        }
    }
    out += QLatin1Char('"');
}

void appendValue(QString& out, const QJsonValue& v, bool ascii, int indent, int level)
{
    const QString pad(indent * (level + 1), QLatin1Char(' '));
    const QString padEnd(indent * level, QLatin1Char(' '));
    switch (v.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined: out += QLatin1String("null"); break;
    case QJsonValue::Bool: out += QLatin1String(v.toBool() ? "true" : "false"); break;
    case QJsonValue::Double: {
        // Integers read from a file are kept as 64-bit integers: write them back exactly.
        const QVariant asRead = v.toVariant();
        if (asRead.typeId() == QMetaType::LongLong) {
            out += QString::number(asRead.toLongLong());
            break;
        }
        const double d = v.toDouble();
        if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9.007199254740992e15)
            out += QString::number(qint64(d));
        else
            out += QString::number(d, 'g', QLocale::FloatingPointShortest);
        break;
    }
    case QJsonValue::String: appendString(out, v.toString(), ascii); break;
    case QJsonValue::Array: {
        const QJsonArray a = v.toArray();
        if (a.isEmpty()) { out += QLatin1String("[]"); break; }
        out += QLatin1String("[\n");
        for (qsizetype i = 0; i < a.size(); ++i) {
            out += pad;
            appendValue(out, a.at(i), ascii, indent, level + 1);
            out += QLatin1String(i + 1 < a.size() ? ",\n" : "\n");
        }
        out += padEnd + QLatin1Char(']');
        break;
    }
    case QJsonValue::Object: {
        const QJsonObject o = v.toObject();
        if (o.isEmpty()) { out += QLatin1String("{}"); break; }
        out += QLatin1String("{\n");
        qsizetype i = 0;
        for (auto it = o.begin(); it != o.end(); ++it, ++i) {
            out += pad;
            appendString(out, it.key(), ascii);
            out += QLatin1String(": ");
            appendValue(out, it.value(), ascii, indent, level + 1);
            out += QLatin1String(i + 1 < o.size() ? ",\n" : "\n");
        }
        out += padEnd + QLatin1Char('}');
        break;
    }
    }
}

}  // namespace

QByteArray toJsonText(const QJsonValue& value, bool ensureAscii, int indent)
{
    QString out;
    appendValue(out, value, ensureAscii, indent, 0);
    return out.toUtf8();
}

std::optional<QJsonValue> parseJsonText(const QByteArray& bytes)
{
    QStringDecoder dec(QStringDecoder::Utf8);
    const QString text = dec.decode(bytes);
    if (dec.hasError())
        return std::nullopt;
    QByteArray clean = text.toUtf8();
    if (clean.startsWith("\xEF\xBB\xBF"))
        clean.remove(0, 3);
    QJsonParseError err;
    // Wrap so that a bare value at the top level parses too.
    const QJsonDocument doc = QJsonDocument::fromJson("[" + clean + "]", &err);
    if (err.error != QJsonParseError::NoError || !doc.isArray() || doc.array().size() != 1)
        return std::nullopt;
    return doc.array().at(0);
}

}  // namespace brv::core
