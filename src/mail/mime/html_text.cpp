#include <QHash>
#include <QRegularExpression>

#include "mail/mime/mime_message.h"

namespace brv::mail::mime {

namespace {

using RX = QRegularExpression;
constexpr auto CI = RX::CaseInsensitiveOption;
constexpr auto DOT = RX::DotMatchesEverythingOption;

const QHash<QString, char32_t>& namedEntities()
{
    static const QHash<QString, char32_t> table = [] {
        QHash<QString, char32_t> t{
            {"amp", '&'},       {"lt", '<'},         {"gt", '>'},         {"quot", '"'},       {"apos", '\''},
            {"nbsp", 0xA0},     {"iexcl", 0xA1},     {"cent", 0xA2},      {"pound", 0xA3},     {"curren", 0xA4},
            {"yen", 0xA5},      {"brvbar", 0xA6},    {"sect", 0xA7},      {"uml", 0xA8},       {"copy", 0xA9},
            {"ordf", 0xAA},     {"laquo", 0xAB},     {"not", 0xAC},       {"shy", 0xAD},       {"reg", 0xAE},
            {"macr", 0xAF},     {"deg", 0xB0},       {"plusmn", 0xB1},    {"sup2", 0xB2},      {"sup3", 0xB3},
            {"acute", 0xB4},    {"micro", 0xB5},     {"para", 0xB6},      {"middot", 0xB7},    {"cedil", 0xB8},
            {"sup1", 0xB9},     {"ordm", 0xBA},      {"raquo", 0xBB},     {"frac14", 0xBC},    {"frac12", 0xBD},
            {"frac34", 0xBE},   {"iquest", 0xBF},    {"Agrave", 0xC0},    {"Aacute", 0xC1},    {"Acirc", 0xC2},
            {"Atilde", 0xC3},   {"Auml", 0xC4},      {"Aring", 0xC5},     {"AElig", 0xC6},     {"Ccedil", 0xC7},
            {"Egrave", 0xC8},   {"Eacute", 0xC9},    {"Ecirc", 0xCA},     {"Euml", 0xCB},      {"Igrave", 0xCC},
            {"Iacute", 0xCD},   {"Icirc", 0xCE},     {"Iuml", 0xCF},      {"ETH", 0xD0},       {"Ntilde", 0xD1},
            {"Ograve", 0xD2},   {"Oacute", 0xD3},    {"Ocirc", 0xD4},     {"Otilde", 0xD5},    {"Ouml", 0xD6},
            {"times", 0xD7},    {"Oslash", 0xD8},    {"Ugrave", 0xD9},    {"Uacute", 0xDA},    {"Ucirc", 0xDB},
            {"Uuml", 0xDC},     {"Yacute", 0xDD},    {"THORN", 0xDE},     {"szlig", 0xDF},     {"agrave", 0xE0},
            {"aacute", 0xE1},   {"acirc", 0xE2},     {"atilde", 0xE3},    {"auml", 0xE4},      {"aring", 0xE5},
            {"aelig", 0xE6},    {"ccedil", 0xE7},    {"egrave", 0xE8},    {"eacute", 0xE9},    {"ecirc", 0xEA},
            {"euml", 0xEB},     {"igrave", 0xEC},    {"iacute", 0xED},    {"icirc", 0xEE},     {"iuml", 0xEF},
            {"eth", 0xF0},      {"ntilde", 0xF1},    {"ograve", 0xF2},    {"oacute", 0xF3},    {"ocirc", 0xF4},
            {"otilde", 0xF5},   {"ouml", 0xF6},      {"divide", 0xF7},    {"oslash", 0xF8},    {"ugrave", 0xF9},
            {"uacute", 0xFA},   {"ucirc", 0xFB},     {"uuml", 0xFC},      {"yacute", 0xFD},    {"thorn", 0xFE},
            {"yuml", 0xFF},     {"OElig", 0x152},    {"oelig", 0x153},    {"Scaron", 0x160},   {"scaron", 0x161},
            {"Yuml", 0x178},    {"fnof", 0x192},     {"circ", 0x2C6},     {"tilde", 0x2DC},    {"ensp", 0x2002},
            {"emsp", 0x2003},   {"thinsp", 0x2009},  {"zwnj", 0x200C},    {"zwj", 0x200D},     {"lrm", 0x200E},
            {"rlm", 0x200F},    {"ndash", 0x2013},   {"mdash", 0x2014},   {"lsquo", 0x2018},   {"rsquo", 0x2019},
            {"sbquo", 0x201A},  {"ldquo", 0x201C},   {"rdquo", 0x201D},   {"bdquo", 0x201E},   {"dagger", 0x2020},
            {"Dagger", 0x2021}, {"bull", 0x2022},    {"hellip", 0x2026},  {"permil", 0x2030},  {"prime", 0x2032},
            {"Prime", 0x2033},  {"lsaquo", 0x2039},  {"rsaquo", 0x203A},  {"oline", 0x203E},   {"frasl", 0x2044},
            {"euro", 0x20AC},   {"trade", 0x2122},   {"larr", 0x2190},    {"uarr", 0x2191},    {"rarr", 0x2192},
            {"darr", 0x2193},   {"harr", 0x2194},    {"minus", 0x2212},   {"le", 0x2264},      {"ge", 0x2265},
            {"ne", 0x2260},     {"infin", 0x221E},   {"asymp", 0x2248},   {"alpha", 0x3B1},    {"beta", 0x3B2},
            {"gamma", 0x3B3},   {"delta", 0x3B4},    {"pi", 0x3C0},       {"mu", 0x3BC},       {"sigma", 0x3C3},
            {"Omega", 0x3A9},   {"omega", 0x3C9},    {"loz", 0x25CA},     {"spades", 0x2660},  {"clubs", 0x2663},
            {"hearts", 0x2665}, {"diams", 0x2666},   {"check", 0x2713},   {"Tab", '\t'},       {"NewLine", '\n'},
            {"colon", ':'},     {"comma", ','},      {"period", '.'},     {"excl", '!'},       {"quest", '?'},
            {"num", '#'},       {"dollar", '$'},     {"percnt", '%'},     {"lpar", '('},       {"rpar", ')'},
            {"ast", '*'},       {"plus", '+'},       {"sol", '/'},        {"semi", ';'},       {"equals", '='},
            {"commat", '@'},    {"lsqb", '['},       {"rsqb", ']'},       {"bsol", '\\'},      {"lowbar", '_'},
            {"grave", '`'},     {"lcub", '{'},       {"rcub", '}'},       {"verbar", '|'},     {"hyphen", 0x2010},
        };
        return t;
    }();
    return table;
}

// Windows-1252 meaning of the C1 range, as browsers read numeric references there.
char32_t cp1252(char32_t c)
{
    static const char32_t map[32] = {0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                     0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD,
                                     0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                     0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};
    return map[c - 0x80];
}

QString fromCodePoint(char32_t c)
{
    if (c >= 0x80 && c <= 0x9F)
        c = cp1252(c);
    else if (c == 0 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        c = 0xFFFD;
    const char32_t one[1] = {c};
    return QString::fromUcs4(one, 1);
}

}  // namespace

QString htmlUnescape(const QString& s)
{
    if (!s.contains(QLatin1Char('&')))
        return s;
    static const RX ref(QStringLiteral("&(#[0-9]+;?|#[xX][0-9a-fA-F]+;?|[A-Za-z][A-Za-z0-9]*;?)"));
    QString out;
    out.reserve(s.size());
    qsizetype pos = 0;
    auto it = ref.globalMatch(s);
    while (it.hasNext()) {
        const auto m = it.next();
        out += QStringView(s).mid(pos, m.capturedStart() - pos);
        pos = m.capturedEnd();
        QString body = m.captured(1);
        const bool semi = body.endsWith(QLatin1Char(';'));
        if (semi)
            body.chop(1);
        if (body.startsWith(QLatin1Char('#'))) {
            bool ok = false;
            const bool hex = body.size() > 1 && (body[1] == QLatin1Char('x') || body[1] == QLatin1Char('X'));
            const QString digits = body.mid(hex ? 2 : 1);
            qulonglong v = digits.size() > 8 ? 0x110000 : digits.toULongLong(&ok, hex ? 16 : 10);
            if (digits.size() > 8)
                ok = true;
            out += ok ? fromCodePoint(char32_t(qMin<qulonglong>(v, 0x110000))) : m.captured(0);
            continue;
        }
        auto e = namedEntities().constFind(body);
        if (e != namedEntities().constEnd() && semi) {
            const char32_t one[1] = {e.value()};
            out += QString::fromUcs4(one, 1);
        } else if (e != namedEntities().constEnd() && body.size() <= 6 && e.value() < 0x100) {
            // Legacy references without ';' (&amp, &copy…).
            const char32_t one[1] = {e.value()};
            out += QString::fromUcs4(one, 1);
        } else {
            out += m.captured(0);
        }
    }
    out += QStringView(s).mid(pos);
    return out;
}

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
