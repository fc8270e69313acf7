#include "mail/shown_text.h"

#include <QRegularExpression>

namespace brv::mail {

namespace {

bool hidden(char32_t u)
{
    return QChar::category(u) == QChar::Other_Format;
}

bool separator(char32_t u) { return u == 0x2028 || u == 0x2029; }

}  // namespace

bool has_hidden_characters(const QString& text)
{
    for (char32_t u : text.toUcs4())
        if (hidden(u) || separator(u))
            return true;
    return false;
}

QString shown_text(const QString& text)
{
    if (!has_hidden_characters(text))
        return text;
    QString out;
    out.reserve(text.size());
    for (char32_t u : text.toUcs4()) {
        if (hidden(u))
            continue;
        if (separator(u))
            out.append(QLatin1Char(' '));
        else
            out.append(QString::fromUcs4(&u, 1));
    }
    return out;
}

QString sender_address_marker(const QString& shownFrom, const QString& address)
{
    // Compatibility forms count as what they look like: "dupont＠client.fr" is an address.
    const QString text = shown_text(shownFrom).normalized(QString::NormalizationForm_KC).toLower();
    const QString real = address.trimmed().toLower();
    static const QRegularExpression addr(QStringLiteral("[^\\s<>()\\[\\],;:\"'@]+@[^\\s<>()\\[\\],;:\"'@]+"),
                                         QRegularExpression::UseUnicodePropertiesOption);
    for (auto it = addr.globalMatch(text); it.hasNext();) {
        QString found = it.next().captured(0);
        while (found.endsWith(QLatin1Char('.')))
            found.chop(1);
        if (found != real)
            return QStringLiteral("⚠️ adresse réelle : ") + (real.isEmpty() ? QStringLiteral("(aucune)") : address.trimmed());
    }
    return {};
}

}  // namespace brv::mail
