// The text of an RTF mail body (the rich-text bodies of Outlook's winmail.dat).
#include <QByteArrayView>
#include <QStringList>
#include <algorithm>
#include <vector>

#include "mail/mime/charset.h"
#include "mail/mime/html_text.h"
#include "mail/mime/tnef.h"

namespace brv::mail::mime {

namespace {

// Groups whose content is never text.
bool hiddenDestination(QByteArrayView w)
{
    static const char* const kHidden[] = {
        "fonttbl", "colortbl", "stylesheet", "info",     "pict",     "object",   "header",  "headerl",
        "headerr", "headerf",  "footer",     "footerl",  "footerr",  "footerf",  "fldinst", "listtable",
        "listoverridetable",   "filetbl",    "revtbl",   "rsidtbl",  "xmlnstbl", "themedata",
        "colorschememapping",  "datastore",  "latentstyles",         "generator", "mmathPr", "pgdsctbl",
    };
    for (const char* h : kHidden)
        if (w == h)
            return true;
    return false;
}

struct Group {
    bool hidden = false;    // nothing inside is text
    bool htmlrtf = false;   // RTF-only text of an HTML body carried inside (left out)
    bool htmltag = false;   // HTML source of that body (taken)
    int uc = 1;             // characters that stand for each \u character
};

class RtfText {
public:
    explicit RtfText(QByteArrayView b) : b_(b) {}

    QString run()
    {
        std::vector<Group> stack;
        Group g;
        int overflow = 0;   // groups deeper than the stack keeps
        qsizetype i = 0;
        int skipChars = 0;   // fallback characters of the last \u still to skip
        bool starred = false;
        while (i < b_.size()) {
            const char ch = b_[i];
            if (ch == '{') {
                if (stack.size() < 1000)
                    stack.push_back(g);
                else
                    ++overflow;
                starred = false;
                ++i;
                continue;
            }
            if (ch == '}') {
                if (overflow > 0)
                    --overflow;
                else if (!stack.empty()) {
                    g = stack.back();
                    stack.pop_back();
                }
                skipChars = 0;
                ++i;
                continue;
            }
            if (ch == '\r' || ch == '\n') {
                ++i;
                continue;
            }
            if (ch != '\\') {
                if (skipChars > 0)
                    --skipChars;
                else
                    byte(g, ch);
                ++i;
                continue;
            }
            // A control symbol or word.
            if (i + 1 >= b_.size())
                break;
            const char next = b_[i + 1];
            if (next == '\'') {
                bool ok = false;
                const qsizetype n = std::clamp<qsizetype>(b_.size() - i - 2, 0, 2);
                const int v = n == 2 ? b_.sliced(i + 2, n).toByteArray().toInt(&ok, 16) : 0;
                i += 2 + n;
                if (skipChars > 0)
                    --skipChars;
                else if (ok)
                    byte(g, char(v));
                continue;
            }
            if (!isLetter(next)) {
                i += 2;
                switch (next) {
                case '\\':
                case '{':
                case '}': byte(g, next); break;
                case '~': text(g, QString(QChar(0xA0))); break;
                case '_': text(g, QStringLiteral("-")); break;
                case '*': starred = true; break;
                case '\r':
                case '\n': text(g, QStringLiteral("\n")); break;
                default: break;   // \- (optional hyphen), \| ...
                }
                continue;
            }
            qsizetype j = i + 1;
            while (j < b_.size() && j - i <= 32 && isLetter(b_[j]))
                ++j;
            const QByteArrayView word = b_.sliced(i + 1, j - i - 1);
            bool hasParam = false;
            qint64 param = 0;
            bool negative = false;
            if (j < b_.size() && b_[j] == '-') {
                negative = true;
                ++j;
            }
            int digits = 0;
            while (j < b_.size() && b_[j] >= '0' && b_[j] <= '9' && digits < 10) {
                param = param * 10 + (b_[j] - '0');
                hasParam = true;
                ++digits;
                ++j;
            }
            if (negative)
                param = -param;
            if (j < b_.size() && b_[j] == ' ')
                ++j;
            i = j;
            const bool wasStarred = starred;
            starred = false;
            if (word == "bin") {
                // Binary data: skipped whole.
                i += qsizetype(std::clamp<qint64>(param, 0, b_.size() - i));
                continue;
            }
            if (word == "u") {
                qint64 u = param < 0 ? param + 65536 : param;
                text(g, QString(QChar(char16_t(u & 0xFFFF))));
                skipChars = g.uc;
                continue;
            }
            if (skipChars > 0) {
                // A control word also counts as one fallback character.
                --skipChars;
                continue;
            }
            if (wasStarred) {
                if (word == "htmltag" && html_)
                    g.htmltag = true;
                else
                    g.hidden = true;
                continue;
            }
            command(g, word, hasParam, param);
        }
        flush();
        return html_ ? html_body_text(out_) : out_;
    }

private:
    static bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

    void command(Group& g, QByteArrayView w, bool hasParam, qint64 param)
    {
        if (hiddenDestination(w)) {
            g.hidden = true;
            return;
        }
        if (w == "par" || w == "line" || w == "row" || w == "sect" || w == "page")
            text(g, QStringLiteral("\n"));
        else if (w == "tab" || w == "cell")
            text(g, QStringLiteral("\t"));
        else if (w == "emdash")
            text(g, QString(QChar(0x2014)));
        else if (w == "endash")
            text(g, QString(QChar(0x2013)));
        else if (w == "bullet")
            text(g, QString(QChar(0x2022)));
        else if (w == "lquote")
            text(g, QString(QChar(0x2018)));
        else if (w == "rquote")
            text(g, QString(QChar(0x2019)));
        else if (w == "ldblquote")
            text(g, QString(QChar(0x201C)));
        else if (w == "rdblquote")
            text(g, QString(QChar(0x201D)));
        else if (w == "emspace" || w == "enspace" || w == "qmspace")
            text(g, QStringLiteral(" "));
        else if (w == "uc" && hasParam)
            g.uc = int(std::clamp<qint64>(param, 0, 10));
        else if (w == "ansicpg" && hasParam && param > 0) {
            flush();
            charset_ = codepage_charset(quint32(param));
        } else if (w == "fromhtml")
            html_ = true;
        else if (w == "htmlrtf")
            g.htmlrtf = !hasParam || param != 0;
    }

    bool shown(const Group& g) const
    {
        if (g.hidden)
            return false;
        if (html_)
            return g.htmltag || !g.htmlrtf;
        return true;
    }

    void byte(const Group& g, char c)
    {
        if (shown(g))
            pending_.append(c);
    }
    void text(const Group& g, const QString& s)
    {
        if (!shown(g))
            return;
        flush();
        out_ += s;
    }
    void flush()
    {
        if (pending_.isEmpty())
            return;
        out_ += decodeCharset(pending_, charset_, BadBytes::Replace);
        pending_.clear();
    }

    QByteArrayView b_;
    QString out_;
    QByteArray pending_;   // bytes in the document's code page
    QString charset_ = QStringLiteral("windows-1252");
    bool html_ = false;
};

}  // namespace

QString html_body_text(const QString& html)
{
    QStringList lines = _html_to_text(html).split(QLatin1Char('\n'));
    for (QString& l : lines)
        l = l.trimmed();
    return lines.join(QLatin1Char('\n')).trimmed();
}

QString rtf_to_text(const QByteArray& rtf)
{
    return RtfText(QByteArrayView(rtf)).run();
}

}  // namespace brv::mail::mime
