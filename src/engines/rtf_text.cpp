#include "engines/rtf_text.h"

#include <QHash>
#include <QStringDecoder>

#include <memory>
#include <vector>

namespace brv::engines {

namespace {

// Code page of an RTF \fcharset value (0 and 1: the document's own).
int charsetCodePage(int charset, int documentCodePage)
{
    switch (charset) {
    case 77: return 10000;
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

QByteArray codecName(int codePage)
{
    switch (codePage) {
    case 932: return "Shift_JIS";
    case 936: return "GBK";
    case 949: return "windows-949";
    case 950: return "Big5";
    case 1361: return "johab";
    case 10000: return "macintosh";
    case 437: return "IBM437";
    case 850: return "IBM850";
    case 65001: return "UTF-8";
    default: return "windows-" + QByteArray::number(codePage);
    }
}

QString decodeBytes(const QByteArray& bytes, int codePage)
{
    static thread_local QHash<int, std::shared_ptr<QStringDecoder>> decoders;
    auto& d = decoders[codePage];
    if (!d) {
        d = std::make_shared<QStringDecoder>(codecName(codePage).constData());
        if (!d->isValid())
            d = std::make_shared<QStringDecoder>("windows-1252");
    }
    if (!d->isValid())
        return QString::fromLatin1(bytes);
    QString out = (*d)(bytes);
    d->resetState();
    return out;
}

// Destinations whose content is not text of the document.
bool skippedDestination(const QByteArray& w)
{
    static const QByteArray names[] = {"fonttbl", "colortbl", "stylesheet", "info", "pict", "objdata", "fldinst",
                                       "listtable", "listoverridetable", "revtbl", "rsidtbl", "generator",
                                       "xmlnstbl", "themedata", "colorschememapping", "datastore", "latentstyles",
                                       "filetbl", "pgdsctbl", "xmlopen", "mmathPr", "userprops", "private",
                                       "header", "headerl", "headerr", "headerf", "footer", "footerl", "footerr",
                                       "footerf", "bkmkstart", "bkmkend", "datafield", "template", "operator",
                                       "author", "title", "subject", "keywords", "comment", "doccomm"};
    for (const QByteArray& n : names)
        if (w == n)
            return true;
    return false;
}

struct Group {
    bool skip = false;        // inside a destination that is not shown
    bool fontTable = false;   // inside \fonttbl (read for the fonts' code pages)
    int ucSkip = 1;           // characters that stand for a \uN
    int codePage = 1252;      // of \'hh bytes and plain bytes
};

class Reader {
public:
    explicit Reader(const QByteArray& rtf) : s_(rtf) {}

    QString run()
    {
        groups_.push_back(Group{});
        while (i_ < s_.size()) {
            const char c = s_[i_];
            if (c == '{') {
                flush();
                ++i_;
                pendingSkip_ = 0;   // a \uN fallback never reaches past its group
                groups_.push_back(groups_.back());
                firstInGroup_ = true;
                continue;
            }
            if (c == '}') {
                flush();
                ++i_;
                pendingSkip_ = 0;
                if (groups_.back().fontTable && !groups_.back().skip)
                    fontDone();
                if (groups_.size() > 1)
                    groups_.pop_back();
                firstInGroup_ = false;
                continue;
            }
            if (c == '\\') {
                controlWord();
                continue;
            }
            ++i_;
            if (c == '\r' || c == '\n')
                continue;
            plainByte(c);
        }
        flush();
        return out_;
    }

private:
    Group& g() { return groups_.back(); }

    // One byte of text (plain or \'hh): a fallback of a \uN, a font name, or the text.
    void plainByte(char c)
    {
        firstInGroup_ = false;
        if (pendingSkip_ > 0) {
            --pendingSkip_;
            return;
        }
        if (g().fontTable) {
            if (c == ';')
                fontDone();
            return;
        }
        if (g().skip)
            return;
        bytes_.append(c);
        bytesCodePage_ = g().codePage;
    }

    void flush()
    {
        if (bytes_.isEmpty())
            return;
        out_ += decodeBytes(bytes_, bytesCodePage_);
        bytes_.clear();
    }

    void text(const QString& t)
    {
        if (g().skip || g().fontTable)
            return;
        flush();
        out_ += t;
    }

    void fontDone()
    {
        if (fontNumber_ >= 0)
            fontCodePages_[fontNumber_] = fontCodePage_ > 0 ? fontCodePage_ : charsetCodePage(fontCharset_, documentCodePage_);
        fontNumber_ = -1;
        fontCharset_ = 0;
        fontCodePage_ = 0;
    }

    void controlWord()
    {
        ++i_;   // the backslash
        if (i_ >= s_.size())
            return;
        const char c = s_[i_];
        const bool wasFirst = firstInGroup_;
        firstInGroup_ = false;
        if (!isLetter(c)) {
            ++i_;
            switch (c) {
            case '\'': {
                if (i_ + 2 <= s_.size()) {
                    bool ok = false;
                    const int v = s_.mid(i_, 2).toInt(&ok, 16);
                    i_ += 2;
                    if (ok)
                        plainByte(char(v));
                }
                return;
            }
            case '*':
                if (wasFirst)
                    g().skip = true;   // an optional destination: not ours to show
                return;
            case '~': symbol(QStringLiteral("\u00A0")); return;
            case '_': symbol(QStringLiteral("\u2011")); return;
            case '-': symbol(QString()); return;   // optional hyphen
            case '\\':
            case '{':
            case '}': plainByte(c); return;
            case '\r':
            case '\n': symbol(QStringLiteral("\n")); return;   // "\" + line end is \par
            default: symbol(QString()); return;
            }
        }
        const qsizetype start = i_;
        while (i_ < s_.size() && isLetter(s_[i_]))
            ++i_;
        const QByteArray word = s_.mid(start, i_ - start);
        bool hasParam = false;
        long param = 0;
        if (i_ < s_.size() && (s_[i_] == '-' || isDigit(s_[i_]))) {
            const qsizetype p = i_;
            if (s_[i_] == '-')
                ++i_;
            while (i_ < s_.size() && isDigit(s_[i_]) && i_ - p < 12)
                ++i_;
            param = s_.mid(p, i_ - p).toLong(&hasParam);
        }
        if (i_ < s_.size() && s_[i_] == ' ')
            ++i_;
        apply(word, hasParam, param, wasFirst);
    }

    // A control symbol or word that stands for text: one character for a \uN fallback.
    void symbol(const QString& t)
    {
        if (pendingSkip_ > 0) {
            --pendingSkip_;
            return;
        }
        if (!t.isEmpty())
            text(t);
    }

    void apply(const QByteArray& w, bool hasParam, long param, bool first)
    {
        if (w == "bin") {
            flush();
            i_ += hasParam && param > 0 ? qsizetype(param) : 0;
            return;
        }
        if (first && skippedDestination(w)) {
            flush();
            g().skip = true;
            if (w == "fonttbl") {
                g().skip = false;
                g().fontTable = true;
            }
            return;
        }
        if (w == "u" && hasParam) {
            if (g().skip || g().fontTable)
                return;
            flush();
            const char16_t unit = char16_t(param < 0 ? param + 65536 : param);
            out_ += QChar(unit);
            pendingSkip_ = g().ucSkip;
            return;
        }
        if (w == "uc") {
            g().ucSkip = hasParam ? int(std::max(0L, param)) : 1;
            return;
        }
        if (w == "ansicpg" && hasParam) {
            documentCodePage_ = int(param);
            for (Group& gr : groups_)
                gr.codePage = documentCodePage_;
            return;
        }
        if (w == "mac" || w == "pc" || w == "pca") {
            documentCodePage_ = w == "mac" ? 10000 : (w == "pc" ? 437 : 850);
            for (Group& gr : groups_)
                gr.codePage = documentCodePage_;
            return;
        }
        if (g().fontTable) {
            if (w == "f" && hasParam)
                fontNumber_ = int(param);
            else if (w == "fcharset" && hasParam)
                fontCharset_ = int(param);
            else if (w == "cpg" && hasParam)
                fontCodePage_ = int(param);
            return;
        }
        if (w == "f" && hasParam) {
            flush();
            g().codePage = fontCodePages_.value(int(param), documentCodePage_);
            return;
        }
        if (g().skip)
            return;
        static const QHash<QByteArray, QString> symbols = {
            {"par", QStringLiteral("\n")},       {"line", QStringLiteral("\n")},      {"sect", QStringLiteral("\n")},
            {"page", QStringLiteral("\n")},      {"row", QStringLiteral("\n")},       {"tab", QStringLiteral("\t")},
            {"cell", QStringLiteral("\t")},      {"emdash", QStringLiteral("\u2014")}, {"endash", QStringLiteral("\u2013")},
            {"bullet", QStringLiteral("\u2022")}, {"lquote", QStringLiteral("\u2018")}, {"rquote", QStringLiteral("\u2019")},
            {"ldblquote", QStringLiteral("\u201C")}, {"rdblquote", QStringLiteral("\u201D")},
            {"emspace", QStringLiteral("\u2003")}, {"enspace", QStringLiteral("\u2002")}, {"qmspace", QStringLiteral("\u2005")},
            {"zwj", QStringLiteral("\u200D")},   {"zwnj", QStringLiteral("\u200C")},
        };
        if (const auto it = symbols.find(w); it != symbols.end()) {
            symbol(*it);
            return;
        }
        // Any other control word formats: it is no text, but it stands for one character
        // of a \uN fallback only when it is a symbol; formatting words count as nothing.
    }

    static bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
    static bool isDigit(char c) { return c >= '0' && c <= '9'; }

    const QByteArray& s_;
    qsizetype i_ = 0;
    std::vector<Group> groups_;
    bool firstInGroup_ = false;
    int pendingSkip_ = 0;
    int documentCodePage_ = 1252;
    QHash<int, int> fontCodePages_;
    int fontNumber_ = -1, fontCharset_ = 0, fontCodePage_ = 0;
    QByteArray bytes_;
    int bytesCodePage_ = 1252;
    QString out_;
};

}  // namespace

QString rtf_to_text(const QByteArray& rtf)
{
    // A header "{\rtf1" is expected; without it the bytes are still read the same way.
    QString text = Reader(rtf).run();
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return text;
}

}  // namespace brv::engines
