#include <QRegularExpression>

#include "mail/mime/html_text.h"
#include "mail/text_clean.h"

namespace brv::mail::mime {

namespace {

using RX = QRegularExpression;
constexpr auto CI = RX::CaseInsensitiveOption;
constexpr auto DOT = RX::DotMatchesEverythingOption;

}  // namespace

// By the HTML rules, over the whole table of named references (a partial table would leave
// references such as &Ccaron; as they are).
QString htmlUnescape(const QString& s) { return decode_html_references(s); }

QString _html_to_text(const QString& html)
{
    if (html.isEmpty())
        return {};
    static const RX scripts(QStringLiteral("<(script|style)\\b[^>]*>.*?</\\1\\s*>"), CI | DOT);
    static const RX br(QStringLiteral("<br\\s*/?>"), CI);
    static const RX p(QStringLiteral("</p\\s*>"), CI);
    static const RX div(QStringLiteral("</div\\s*>"), CI);
    static const RX li(QStringLiteral("</li\\s*>"), CI);
    static const RX tag(QStringLiteral("<[^>]+>"), CI | DOT);
    static const RX spaces(QStringLiteral("[ \\t\\r\\f\\x0B]+"));
    static const RX newlines(QStringLiteral("\\n{3,}"));
    QString t = html;
    t.replace(scripts, QStringLiteral(" "));
    t.replace(br, QStringLiteral("\n"));
    t.replace(p, QStringLiteral("\n\n"));
    t.replace(div, QStringLiteral("\n"));
    t.replace(li, QStringLiteral("\n"));
    t.replace(tag, QStringLiteral(" "));
    t = htmlUnescape(t);
    t.replace(spaces, QStringLiteral(" "));
    t.replace(newlines, QStringLiteral("\n\n"));
    return t.trimmed();
}

}  // namespace brv::mail::mime
