#include "mail/text_clean.h"

#include <QHash>
#include <QRegularExpression>
#include <QStringList>
#include <initializer_list>

namespace brv::mail {

namespace {

struct Entity {
    const char* name;
    std::initializer_list<char32_t> cps;
};

const Entity kEntities[] = {
#include "mail/html_entities.inc"
};

const QHash<QString, QString>& entityTable()
{
    static const QHash<QString, QString> table = [] {
        QHash<QString, QString> t;
        t.reserve(int(std::size(kEntities)));
        for (const Entity& e : kEntities) {
            QString v;
            for (char32_t c : e.cps)
                v += QString::fromUcs4(&c, 1);
            t.insert(QString::fromLatin1(e.name), v);
        }
        return t;
    }();
    return table;
}

// Code points 0x80-0x9F that the HTML5 rules read as windows-1252, and 0x00.
QString numericReference(qint64 num)
{
    static const QHash<int, char16_t> windows1252 = {
        {0x00, 0xFFFD}, {0x0D, 0x0D},   {0x80, 0x20AC}, {0x81, 0x81},   {0x82, 0x201A}, {0x83, 0x0192},
        {0x84, 0x201E}, {0x85, 0x2026}, {0x86, 0x2020}, {0x87, 0x2021}, {0x88, 0x02C6}, {0x89, 0x2030},
        {0x8A, 0x0160}, {0x8B, 0x2039}, {0x8C, 0x0152}, {0x8D, 0x8D},   {0x8E, 0x017D}, {0x8F, 0x8F},
        {0x90, 0x90},   {0x91, 0x2018}, {0x92, 0x2019}, {0x93, 0x201C}, {0x94, 0x201D}, {0x95, 0x2022},
        {0x96, 0x2013}, {0x97, 0x2014}, {0x98, 0x02DC}, {0x99, 0x2122}, {0x9A, 0x0161}, {0x9B, 0x203A},
        {0x9C, 0x0153}, {0x9D, 0x9D},   {0x9E, 0x017E}, {0x9F, 0x0178}};
    if (num >= 0 && num <= 0x9F) {
        auto it = windows1252.find(int(num));
        if (it != windows1252.end())
            return QString(QChar(it.value()));
    }
    if (num < 0 || num > 0x10FFFF || (num >= 0xD800 && num <= 0xDFFF))
        return QString(QChar(0xFFFD));
    const char32_t c = char32_t(num);
    return QString::fromUcs4(&c, 1);
}

bool isHex(QChar c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool isDigit(QChar c) { return c >= '0' && c <= '9'; }

// Characters that end a candidate reference name.
bool endsName(QChar c)
{
    return c == '\t' || c == '\n' || c == '\f' || c == ' ' || c == '<' || c == '&' || c == '#' || c == ';';
}

}  // namespace

QString decode_html_references(const QString& text)
{
    if (!text.contains(QLatin1Char('&')))
        return text;
    const QHash<QString, QString>& table = entityTable();
    QString out;
    out.reserve(text.size());
    const int n = int(text.size());
    int i = 0;
    while (i < n) {
        const QChar c = text[i];
        if (c != '&') {
            out += c;
            ++i;
            continue;
        }
        int j = i + 1;
        if (j < n && text[j] == '#') {
            ++j;
            const bool hex = j < n && (text[j] == 'x' || text[j] == 'X');
            if (hex)
                ++j;
            const int start = j;
            while (j < n && (hex ? isHex(text[j]) : isDigit(text[j])))
                ++j;
            if (j == start) {   // "&#" or "&#x" without digits: kept as text
                out += c;
                ++i;
                continue;
            }
            const QString digits = text.mid(start, j - start);
            qint64 num = 0;
            for (QChar d : digits) {
                num = num * (hex ? 16 : 10) + (isDigit(d) ? d.unicode() - '0' : (d.toLower().unicode() - 'a' + 10));
                if (num > 0x10FFFF)
                    num = 0x110000;   // out of range, whatever the remaining digits
            }
            if (j < n && text[j] == ';')
                ++j;
            out += numericReference(num);
            i = j;
            continue;
        }
        // Named: up to 32 characters, then an optional ";".
        const int start = j;
        while (j < n && j - start < 32 && !endsName(text[j]))
            ++j;
        if (j == start) {
            out += c;
            ++i;
            continue;
        }
        QString name = text.mid(start, j - start);
        if (j < n && text[j] == ';') {
            name += QLatin1Char(';');
            ++j;
        }
        auto it = table.find(name);
        if (it != table.end()) {
            out += it.value();
            i = j;
            continue;
        }
        // The longest prefix that is a reference of its own (the legacy names without ";").
        bool found = false;
        for (int len = int(name.size()) - 1; len > 1; --len) {
            auto p = table.find(name.left(len));
            if (p != table.end()) {
                out += p.value();
                out += name.mid(len);
                found = true;
                break;
            }
        }
        if (!found) {
            out += c;
            out += name;
        }
        i = j;
    }
    return out;
}

namespace {

// ASCII CSS property names of the declarations that mail style sheets carry: a known
// property, one of its families ("font-…", "margin-…") or a vendor prefix ("-webkit-…", "mso-…").
bool isCssPropertyName(QStringView name)
{
    if (name.isEmpty())
        return false;
    for (QChar c : name) {
        if (!((c >= 'a' && c <= 'z') || c == '-'))
            return false;
    }
    static const QStringList exact{
        "color", "background", "margin", "padding", "border", "font", "width", "height", "display", "float",
        "clear", "position", "top", "left", "right", "bottom", "overflow", "visibility", "opacity", "cursor",
        "content", "quotes", "direction", "zoom", "filter", "outline", "src", "size", "page", "orphans",
        "widows", "tab-stops", "layout-grid-mode", "z-index", "box-sizing", "table-layout", "border-collapse",
        "border-spacing", "caption-side", "empty-cells", "unicode-bidi", "transition", "transform", "clip",
        "flex", "order", "gap", "resize", "appearance", "hyphens", "speak"};
    static const QStringList families{
        "font-", "margin-", "padding-", "border-", "background-", "text-", "line-", "letter-", "word-",
        "white-", "vertical-", "list-", "max-", "min-", "outline-", "page-", "flex-", "align-", "justify-",
        "grid-", "overflow-", "transition-", "animation-", "transform-", "box-", "table-", "counter-",
        "mso-", "-webkit-", "-moz-", "-ms-", "-o-"};
    if (exact.contains(name))
        return true;
    for (const QString& f : families) {
        if (name.startsWith(f) && name.size() > f.size())
            return true;
    }
    return false;
}

}  // namespace

namespace {

// Nothing but "property: value;" declarations (the last one may lack its ";"), property
// names in ASCII CSS and values in printable ASCII.
bool declarationsOnly(const QString& text)
{
    const QStringList parts = text.split(QLatin1Char(';'));
    int declarations = 0;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const QString piece = parts[i].trimmed();
        if (piece.isEmpty()) {
            if (i == parts.size() - 1 || declarations > 0)
                continue;
            return false;
        }
        const qsizetype colon = piece.indexOf(QLatin1Char(':'));
        if (colon <= 0)
            return false;
        const QStringView name = QStringView(piece).left(colon).trimmed();
        if (!isCssPropertyName(name))
            return false;
        const QString value = piece.mid(colon + 1).trimmed();
        if (value.isEmpty())
            return false;
        for (QChar c : value) {
            if (c.unicode() < 0x20 || c.unicode() > 0x7E)
                return false;
        }
        ++declarations;
    }
    return declarations > 0;
}

// A line of a plain-text body dropped as style-sheet residue: declarations only, or
// braces around declarations ("p.MsoNormal {margin:0}"), or braces alone. A line of a
// letter that holds braces ("Réf. {2026-118}") stays.
bool plainStyleSheetResidue(const QString& line)
{
    const QString t = line.trimmed();
    if (!t.contains(QLatin1Char('{')) && !t.contains(QLatin1Char('}')))
        return t.contains(QLatin1Char(';')) && declarationsOnly(t);
    QString inner = t;
    const qsizetype open = inner.indexOf(QLatin1Char('{'));
    if (open >= 0)
        inner = inner.mid(open + 1);
    inner.remove(QLatin1Char('{')).remove(QLatin1Char('}'));
    inner = inner.trimmed();
    if (inner.isEmpty()) {
        // Braces alone, or after an ASCII selector ("p.MsoNormal, li.MsoNormal {", "@media screen {").
        static const QRegularExpression selector(QStringLiteral("^[@.#]?[A-Za-z0-9_.#:,*>()\\[\\]=\"' -]*$"));
        return open < 0 || selector.match(t.left(open)).hasMatch();
    }
    return declarationsOnly(inner);
}

// Real markup: a tag of an HTML element, a doctype or a comment.
const QRegularExpression& htmlMarker()
{
    static const QRegularExpression re(
        QStringLiteral("<!doctype\\s+html|<!--|</?(?:html|head|body|div|p|br|span|table|tbody|thead|tfoot|tr|td|th|a|img|"
                       "style|script|meta|link|title|font|b|i|u|s|strong|em|ul|ol|li|h[1-6]|blockquote|center|hr|pre|code|"
                       "sup|sub|small|big|tt|dl|dt|dd|section|article|header|footer|nav|o:p|label|input|form|button|"
                       "caption|col|colgroup|base|wbr|abbr|cite|q|strike|del|ins|mark|nobr|xml|v:\\w+|w:\\w+)(?=[\\s/>])"),
        QRegularExpression::CaseInsensitiveOption);
    return re;
}

QString cleanBody(const QString& body, bool html)
{
    if (body.isEmpty())
        return {};
    using RE = QRegularExpression;
    static const RE style(QStringLiteral("<style.*?>.*?</style>"), RE::CaseInsensitiveOption | RE::DotMatchesEverythingOption);
    static const RE script(QStringLiteral("<script.*?>.*?</script>"), RE::CaseInsensitiveOption | RE::DotMatchesEverythingOption);
    static const RE cComment(QStringLiteral("/\\*.*?\\*/"), RE::DotMatchesEverythingOption);
    static const RE htmlComment(QStringLiteral("<!--.*?-->"), RE::CaseInsensitiveOption | RE::DotMatchesEverythingOption);
    // A real tag: "<" then a name and its attributes, "</name>", "<!...>" or "<?...>". An
    // address "<jean.martin@client.fr>" or prose "< 900 EUR et > 30" is no tag.
    static const RE tag(QStringLiteral("<(?:/?[A-Za-z][A-Za-z0-9:-]*(?:[\\s/][^>]*)?|![^>]*|\\?[^>]*)>"),
                        RE::DotMatchesEverythingOption);
    static const RE blanks(QStringLiteral("[ \\t\\r\\f\\x0B]+"));
    static const RE blankLines(QStringLiteral("\\n\\s*\\n+"), RE::UseUnicodePropertiesOption);

    QString t = body;
    if (html) {
        // Style and script blocks, then comments.
        t.replace(style, QStringLiteral(" "));
        t.replace(script, QStringLiteral(" "));
        t.replace(cComment, QStringLiteral(" "));
        t.replace(htmlComment, QStringLiteral(" "));
    }
    // Character references; in HTML, decoded tags count as markup in the next step.
    t = decode_html_references(t);
    if (html)
        t.replace(tag, QStringLiteral(" "));
    // Style-sheet leftovers: lines with braces, or made only of CSS declarations.
    {
        QStringList lines = t.split(QLatin1Char('\n'));
        for (QString& line : lines) {
            if (html ? is_style_sheet_residue(line) : plainStyleSheetResidue(line))
                line = QStringLiteral(" ");
        }
        t = lines.join(QLatin1Char('\n'));
    }
    // Blanks collapsed, at most one blank line in a row.
    t.replace(blanks, QStringLiteral(" "));
    t.replace(blankLines, QStringLiteral("\n\n"));
    return t.trimmed();
}

}  // namespace

bool is_style_sheet_residue(const QString& line)
{
    if (line.contains(QLatin1Char('{')) || line.contains(QLatin1Char('}')))
        return true;
    return line.contains(QLatin1Char(';')) && declarationsOnly(line);
}

bool looks_like_html(const QString& body) { return body.contains(htmlMarker()); }

QString nettoyer_texte(const QString& body) { return cleanBody(body, looks_like_html(body)); }

QString nettoyer_html(const QString& html) { return cleanBody(html, true); }

}  // namespace brv::mail
