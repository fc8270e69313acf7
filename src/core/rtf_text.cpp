#include "core/rtf_text.h"

#include <QByteArrayView>
#include <QHash>
#include <QStringDecoder>

#include <algorithm>
#include <charconv>
#include <iterator>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace brv::core {

namespace {

constexpr std::size_t kMaxDepth = 1000;   // groups kept; deeper ones share the deepest one's state
constexpr int kDefaultCodePage = 1252;

// The decoder's name of a Windows code page.
QByteArray codePageName(int codePage)
{
    switch (codePage) {
    case 65001: return "UTF-8";
    case 20127: return "US-ASCII";
    case 1200: return "UTF-16LE";
    case 1201: return "UTF-16BE";
    case 20866: return "KOI8-R";
    case 21866: return "KOI8-U";
    case 50220:
    case 50221:
    case 50222: return "ISO-2022-JP";
    case 51932: return "EUC-JP";
    case 51949: return "EUC-KR";
    case 932: return "windows-31j";
    case 936: return "GBK";
    case 949: return "windows-949";
    case 950: return "Big5";
    case 437: return "IBM437";
    case 850: return "IBM850";
    case 10000: return "macintosh";
    case 10006: return "x-mac-greek";
    case 10007: return "x-mac-cyrillic";
    case 10029: return "x-mac-ce";
    case 10081: return "x-mac-turkish";
    default: break;
    }
    if (codePage >= 28591 && codePage <= 28605)
        return "ISO-8859-" + QByteArray::number(codePage - 28590);
    if (codePage == 874 || (codePage >= 1250 && codePage <= 1258))
        return "windows-" + QByteArray::number(codePage);
    return "cp" + QByteArray::number(codePage);
}

// The code page of a font's \fcharsetN (ANSI, default and symbol: the document's own).
int charsetCodePage(int charset, int documentCodePage)
{
    switch (charset) {
    case 77: return 10000;
    case 85: return 10006;
    case 86: return 10081;
    case 88: return 10029;
    case 89: return 10007;
    case 128: return 932;
    case 129: return 949;
    case 130: return 1361;
    case 134: return 936;
    case 136: return 950;
    case 161: return 1253;
    case 162: return 1254;
    case 163: return 1258;
    case 177: return 1255;
    case 178: return 1256;
    case 186: return 1257;
    case 204: return 1251;
    case 222: return 874;
    case 238: return 1250;
    case 254: return 437;
    case 255: return 850;
    default: return documentCodePage;
    }
}

// Bytes of a code page as text; a code page no decoder knows is read as windows-1252.
class Decoders {
public:
    QString decode(const QByteArray& bytes, int codePage)
    {
        auto it = byCodePage_.find(codePage);
        if (it == byCodePage_.end()) {
            QStringDecoder d(codePageName(codePage).constData(), QStringDecoder::Flag::Stateless);
            if (!d.isValid())
                d = QStringDecoder("windows-1252", QStringDecoder::Flag::Stateless);
            it = byCodePage_.emplace(codePage, std::move(d)).first;
        }
        if (!it->second.isValid())
            return QString::fromLatin1(bytes);
        return it->second.decode(bytes);
    }

private:
    std::unordered_map<int, QStringDecoder> byCodePage_;
};

// Destinations whose content is not text of the document (sorted, for the search).
// \fonttbl, \object and \result are read apart.
constexpr std::string_view kHidden[] = {
    "author",      "bkmkend",       "bkmkstart",    "colorschememapping",
    "colortbl",    "comment",       "datafield",    "datastore",
    "doccomm",     "filetbl",       "fldinst",      "generator",
    "info",        "keywords",      "latentstyles", "listoverridetable",
    "listtable",   "mmathPr",       "objdata",      "operator",
    "pgdsctbl",    "pict",          "private",      "revtbl",
    "rsidtbl",     "stylesheet",    "subject",      "template",
    "themedata",   "title",         "userprops",    "xmlnstbl",
    "xmlopen",
};

static_assert(std::is_sorted(std::begin(kHidden), std::end(kHidden)));

bool hiddenDestination(std::string_view w)
{
    return std::binary_search(std::begin(kHidden), std::end(kHidden), w);
}

// Headers and footers: text of the document (a letterhead, a reference, a page footer with
// the firm's address), kept once, on lines of their own, where the document defines them.
bool headerOrFooter(std::string_view w)
{
    static constexpr std::string_view kWords[] = {"header",  "headerf",  "headerl",  "headerr",
                                                  "footer",  "footerf",  "footerl",  "footerr"};
    return std::find(std::begin(kWords), std::end(kWords), w) != std::end(kWords);
}

// Control words that stand for text.
struct Symbol {
    std::string_view word;
    const char16_t* text;
};
constexpr Symbol kSymbols[] = {
    {"par", u"\n"},         {"line", u"\n"},         {"sect", u"\n"},         {"page", u"\n"},
    {"row", u"\n"},         {"tab", u"\t"},          {"cell", u"\t"},         {"nestcell", u"\t"},
    {"emdash", u"\u2014"},  {"endash", u"\u2013"},   {"bullet", u"\u2022"},   {"lquote", u"\u2018"},
    {"rquote", u"\u2019"},  {"ldblquote", u"\u201C"}, {"rdblquote", u"\u201D"}, {"emspace", u"\u2003"},
    {"enspace", u"\u2002"}, {"qmspace", u"\u2005"},  {"zwj", u"\u200D"},      {"zwnj", u"\u200C"},
};

const char16_t* symbolText(std::string_view w)
{
    for (const Symbol& s : kSymbols)
        if (s.word == w)
            return s.text;
    return nullptr;
}

struct Group {
    bool hidden = false;       // nothing inside is text
    bool objectOnly = false;   // hidden by \object alone: its \result is shown
    bool fontTable = false;    // inside \fonttbl: read for the fonts' code pages
    bool htmlrtf = false;      // RTF-only part of an HTML body carried inside
    bool htmltag = false;      // HTML source of that body
    bool block = false;        // a header or footer: its text on lines of its own
    int uc = 1;                // fallback characters that follow each \uN
    int font = -1;             // \fN; -1 for the default font
};

struct Font {
    int charset = 0;
    int codePage = 0;   // \cpgN, else 0
};

class Reader {
public:
    Reader(QByteArrayView s, RtfHtml mode) : s_(s), mode_(mode) {}

    RtfText run()
    {
        groups_.push_back(Group{});
        while (i_ < s_.size()) {
            const char c = s_[i_++];
            switch (c) {
            case '{': openGroup(); break;
            case '}': closeGroup(); break;
            case '\\': control(); break;
            case '\r':
            case '\n': break;
            default: byte(c); break;
            }
        }
        flush();
        out_.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        return {out_, html_};
    }

private:
    Group& g() { return groups_.back(); }

    void openGroup()
    {
        pendingSkip_ = 0;   // a \uN fallback never reaches past its group
        starred_ = false;
        if (groups_.size() < kMaxDepth)
            groups_.push_back(groups_.back());
        else if (overflow_++ == 0)
            overflowSaved_ = groups_.back();
    }

    void closeGroup()
    {
        pendingSkip_ = 0;
        starred_ = false;
        if (overflow_ > 0) {
            if (--overflow_ == 0)
                groups_.back() = overflowSaved_;   // what the groups past the depth changed ends with them
            return;
        }
        if (g().fontTable && !g().hidden)
            fontDone();
        if (groups_.size() > 1) {
            const bool endsBlock = g().block && !groups_[groups_.size() - 2].block && shown(g());
            groups_.pop_back();
            if (endsBlock)
                endLine();
        }
    }

    bool shown(const Group& gr) const
    {
        if (gr.hidden || gr.fontTable)
            return false;
        return !html_ || gr.htmltag || !gr.htmlrtf;
    }

    int codePage(const Group& gr) const
    {
        const int font = gr.font >= 0 ? gr.font : defaultFont_;
        if (font >= 0)
            if (const auto it = fonts_.constFind(font); it != fonts_.constEnd())
                return it->codePage > 0 ? it->codePage : charsetCodePage(it->charset, documentCodePage_);
        return documentCodePage_;
    }

    // One byte of text (plain or \'hh): a fallback of a \uN, a font name, or the text.
    void byte(char c)
    {
        if (pendingSkip_ > 0) {
            --pendingSkip_;
            return;
        }
        const Group& gr = g();
        if (gr.fontTable) {
            if (c == ';' && !gr.hidden)
                fontDone();
            return;
        }
        if (!shown(gr))
            return;
        const int cp = codePage(gr);
        if (!bytes_.isEmpty() && cp != bytesCodePage_)
            flush();
        bytes_.append(c);
        bytesCodePage_ = cp;
    }

    void flush()
    {
        if (bytes_.isEmpty())
            return;
        out_ += decoders_.decode(bytes_, bytesCodePage_);
        bytes_.clear();
    }

    // Ends the line in progress, if any.
    void endLine()
    {
        flush();
        if (!out_.isEmpty() && !out_.endsWith(QLatin1Char('\n')))
            out_ += QLatin1Char('\n');
    }

    void text(QStringView t)
    {
        if (!shown(g()))
            return;
        flush();
        out_ += t;
    }

    // A control symbol or word that stands for text: one character of a \uN fallback.
    void symbol(QStringView t)
    {
        if (pendingSkip_ > 0) {
            --pendingSkip_;
            return;
        }
        if (!t.isEmpty())
            text(t);
    }

    void fontDone()
    {
        if (fontNumber_ >= 0)
            fonts_.insert(fontNumber_, font_);
        fontNumber_ = -1;
        font_ = Font{};
    }

    static bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
    static bool isDigit(char c) { return c >= '0' && c <= '9'; }

    // After a backslash: a control symbol, \'hh, or a control word with its parameter.
    void control()
    {
        if (i_ >= s_.size())
            return;
        const char c = s_[i_];
        if (!isLetter(c)) {
            ++i_;
            const bool starred = c == '*';
            starred_ = starred;   // "\*": the next control word names a destination not ours to show
            switch (c) {
            case '*': return;
            case '\'': {
                // Two hex digits; fewer (a damaged or cut escape) give nothing.
                const char* p = s_.data() + i_;
                unsigned value = 0;
                const auto [end, ec] = std::from_chars(p, p + std::min<qsizetype>(2, s_.size() - i_), value, 16);
                i_ += end - p;
                if (ec == std::errc() && end - p == 2)
                    byte(char(value));
                return;
            }
            case '\\':
            case '{':
            case '}': byte(c); return;
            case '~': symbol(u"\u00A0"); return;
            case '_': symbol(u"\u2011"); return;
            case '\r':
            case '\n': symbol(u"\n"); return;   // "\" and a line end stand for \par
            default: symbol({}); return;        // \- (optional hyphen), \|, \: ...
            }
        }
        const qsizetype start = i_;
        while (i_ < s_.size() && isLetter(s_[i_]))
            ++i_;
        const std::string_view word(s_.data() + start, std::size_t(i_ - start));
        bool hasParam = false;
        qint64 param = 0;
        bool negative = false;
        if (i_ + 1 < s_.size() && s_[i_] == '-' && isDigit(s_[i_ + 1])) {
            negative = true;
            ++i_;
        }
        while (i_ < s_.size() && isDigit(s_[i_])) {
            if (param < 1'000'000'000'000LL)
                param = param * 10 + (s_[i_] - '0');
            hasParam = true;
            ++i_;
        }
        if (negative)
            param = -param;
        if (i_ < s_.size() && s_[i_] == ' ')
            ++i_;
        const bool starred = starred_;
        starred_ = false;
        apply(word, hasParam, param, starred);
    }

    void apply(std::string_view w, bool hasParam, qint64 param, bool starred)
    {
        Group& gr = g();
        if (w == "bin") {
            // Binary data: skipped whole.
            if (hasParam && param > 0)
                i_ += qsizetype(std::min<qint64>(param, s_.size() - i_));
            return;
        }
        if (w == "u") {
            if (!hasParam)
                return;
            const char16_t unit = char16_t(quint16(param));
            text(QStringView(&unit, 1));
            pendingSkip_ = gr.uc;
            return;
        }
        if (starred) {
            if (w == "htmltag" && html_)
                gr.htmltag = true;   // the HTML source of the body carried inside
            else {
                gr.hidden = true;
                gr.objectOnly = false;
            }
            return;
        }
        if (w == "fonttbl") {
            gr.fontTable = true;
            return;
        }
        if (w == "object") {
            if (!gr.hidden) {
                gr.hidden = true;
                gr.objectOnly = true;
            }
            return;
        }
        if (w == "result") {
            if (gr.objectOnly) {
                gr.hidden = false;
                gr.objectOnly = false;
            }
            return;
        }
        if (hiddenDestination(w)) {
            gr.hidden = true;
            gr.objectOnly = false;
            return;
        }
        if (headerOrFooter(w)) {
            if (!gr.block && shown(gr))
                endLine();
            gr.block = true;
            return;
        }
        if (w == "uc") {
            gr.uc = hasParam ? int(std::clamp<qint64>(param, 0, 10)) : 1;
            return;
        }
        if (w == "ansicpg") {
            if (hasParam && param > 0 && param < 100000)
                documentCodePage_ = int(param);
            return;
        }
        if (w == "mac" || w == "pc" || w == "pca") {
            documentCodePage_ = w == "mac" ? 10000 : (w == "pc" ? 437 : 850);
            return;
        }
        if (w == "deff") {
            if (hasParam)
                defaultFont_ = int(std::clamp<qint64>(param, -1, 1'000'000));
            return;
        }
        if (w == "fromhtml") {
            if (mode_ == RtfHtml::Source)
                html_ = true;
            return;
        }
        if (w == "htmlrtf") {
            gr.htmlrtf = !hasParam || param != 0;
            return;
        }
        if (gr.fontTable) {
            if (gr.hidden)
                return;
            if (w == "f" && hasParam) {
                if (fontNumber_ >= 0)
                    fontDone();   // a table whose fonts are not ended by ";"
                fontNumber_ = int(std::clamp<qint64>(param, 0, 1'000'000));
            } else if (w == "fcharset" && hasParam) {
                font_.charset = int(std::clamp<qint64>(param, 0, 255));
            } else if (w == "cpg" && hasParam) {
                font_.codePage = int(std::clamp<qint64>(param, 0, 100000));
            }
            return;
        }
        if (w == "f") {
            if (hasParam)
                gr.font = int(std::clamp<qint64>(param, 0, 1'000'000));
            return;
        }
        if (w == "plain") {
            gr.font = -1;   // character formatting back to the default, font included
            return;
        }
        if (const char16_t* t = symbolText(w)) {
            symbol(t);
            return;
        }
        // Any other control word formats: no text, and no character of a \uN fallback.
    }

    QByteArrayView s_;
    RtfHtml mode_;
    qsizetype i_ = 0;
    std::vector<Group> groups_;
    std::size_t overflow_ = 0;   // groups opened past kMaxDepth and not yet closed: they share one state
    Group overflowSaved_;        // the deepest kept group's state when they began
    bool starred_ = false;
    bool html_ = false;
    int pendingSkip_ = 0;
    int documentCodePage_ = kDefaultCodePage;
    int defaultFont_ = -1;
    QHash<int, Font> fonts_;
    int fontNumber_ = -1;   // the font being read in the font table
    Font font_;
    QByteArray bytes_;   // text bytes not yet decoded, all in bytesCodePage_
    int bytesCodePage_ = kDefaultCodePage;
    Decoders decoders_;
    QString out_;
};

}  // namespace

RtfText read_rtf(const QByteArray& rtf, RtfHtml html)
{
    // A header "{\rtf1" is expected; without it the bytes are still read the same way.
    return Reader(QByteArrayView(rtf), html).run();
}

QString rtf_to_text(const QByteArray& rtf)
{
    return read_rtf(rtf, RtfHtml::AsRtf).text;
}

}  // namespace brv::core
