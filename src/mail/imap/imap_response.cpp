#include "mail/imap/imap_response.h"

#include <algorithm>
#include <cstring>

namespace brv::mail::imap {

namespace {

constexpr qsizetype kMaxDepth = 64;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Reads "{n}" / "{n+}" ending at position end (exclusive, the '}' at end-1); returns n.
std::optional<qint64> literalSizeBefore(const QByteArray& buf, qsizetype end)
{
    if (end < 3 || buf[end - 1] != '}')
        return std::nullopt;
    qsizetype i = end - 2;
    if (buf[i] == '+')
        --i;
    qsizetype digitsEnd = i + 1;
    while (i >= 0 && isDigit(buf[i]))
        --i;
    if (i < 0 || buf[i] != '{' || digitsEnd - (i + 1) == 0 || digitsEnd - (i + 1) > 12)
        return std::nullopt;
    return QByteArray(buf.constData() + i + 1, digitsEnd - (i + 1)).toLongLong();
}

class Parser {
public:
    explicit Parser(const QByteArray& raw, qint64 maxValues = -1) : s_(raw), maxValues_(maxValues) {}
    qint64 valuesBuilt() const { return values_; }

    ImapLine parseLine()
    {
        ImapLine line;
        if (s_.isEmpty())
            throw ImapParseError("empty response");
        if (peek() == '+') {
            line.kind = ImapLine::Kind::Continuation;
            ++p_;
            if (peek() == ' ')
                ++p_;
            line.text = restOfLine();
            return line;
        }
        if (peek() == '*') {
            line.kind = ImapLine::Kind::Untagged;
            ++p_;
        } else {
            line.kind = ImapLine::Kind::Tagged;
            const qsizetype start = p_;
            while (!atEnd() && peek() != ' ' && peek() != '\r' && peek() != '\n')
                ++p_;
            line.tag = s_.mid(start, p_ - start);
            if (line.tag.isEmpty())
                throw ImapParseError("missing tag");
        }
        if (!atEnd() && peek() == ' ')
            ++p_;
        // Status responses: the rest is text (with its optional [code]).
        const qsizetype save = p_;
        QByteArray first = readAtomText();
        const QByteArray up = first.toUpper();
        if (up == "OK" || up == "NO" || up == "BAD" || up == "BYE" || up == "PREAUTH") {
            ImapValue v;
            v.type = ImapValue::Type::Atom;
            v.text = first;
            line.items.push_back(std::move(v));
            if (!atEnd() && peek() == ' ')
                ++p_;
            line.text = restOfLine();
            return line;
        }
        p_ = save;
        while (true) {
            skipSpaces();
            if (atEnd() || atCrlf())
                break;
            line.items.push_back(parseValue(0));
        }
        return line;
    }

private:
    const QByteArray& s_;
    qsizetype p_ = 0;
    qint64 maxValues_ = -1;   // < 0: no cap
    qint64 values_ = 0;

    void countValue()
    {
        ++values_;
        if (maxValues_ >= 0 && values_ > maxValues_)
            throw ImapParseError("too many values");
    }

    bool atEnd() const { return p_ >= s_.size(); }
    char peek() const { return atEnd() ? '\0' : s_[p_]; }
    bool atCrlf() const { return peek() == '\r' || peek() == '\n'; }
    void skipSpaces()
    {
        while (!atEnd() && peek() == ' ')
            ++p_;
    }
    QByteArray restOfLine()
    {
        const qsizetype start = p_;
        while (!atEnd() && !atCrlf())
            ++p_;
        return s_.mid(start, p_ - start);
    }
    QByteArray readAtomText()
    {
        const qsizetype start = p_;
        while (!atEnd()) {
            const char c = peek();
            if (c == ' ' || c == '(' || c == ')' || c == '"' || c == '{' || c == '\r' || c == '\n')
                break;
            if (c == '[') {
                // A section such as BODY[HEADER.FIELDS (FROM)]: up to the closing bracket.
                int depth = 0;
                while (!atEnd()) {
                    const char d = peek();
                    if (d == '[')
                        ++depth;
                    else if (d == ']' && --depth == 0) {
                        ++p_;
                        break;
                    } else if (d == '\r' || d == '\n')
                        throw ImapParseError("unterminated section");
                    ++p_;
                }
                if (depth != 0)
                    throw ImapParseError("unterminated section");
                continue;
            }
            if (c == ']')   // stray closing bracket (resp-text-code inside a list): ends the atom
                break;
            ++p_;
        }
        return s_.mid(start, p_ - start);
    }

    ImapValue parseValue(int depth)
    {
        if (depth > kMaxDepth)
            throw ImapParseError("nesting too deep");
        countValue();
        ImapValue v;
        const char c = peek();
        if (c == '(') {
            ++p_;
            v.type = ImapValue::Type::List;
            while (true) {
                skipSpaces();
                if (atEnd() || atCrlf())
                    throw ImapParseError("unterminated list");
                if (peek() == ')') {
                    ++p_;
                    break;
                }
                v.list.push_back(parseValue(depth + 1));
            }
            return v;
        }
        if (c == '"') {
            ++p_;
            v.type = ImapValue::Type::String;
            QByteArray out;
            while (true) {
                if (atEnd() || atCrlf())
                    throw ImapParseError("unterminated quoted string");
                char d = s_[p_++];
                if (d == '"')
                    break;
                if (d == '\\') {
                    if (atEnd())
                        throw ImapParseError("unterminated quoted string");
                    d = s_[p_++];
                }
                out.append(d);
            }
            v.text = out;
            return v;
        }
        if (c == '{' || (c == '~' && p_ + 1 < s_.size() && s_[p_ + 1] == '{')) {
            if (c == '~')
                ++p_;
            ++p_;
            const qsizetype start = p_;
            while (!atEnd() && isDigit(peek()))
                ++p_;
            if (p_ == start || p_ - start > 12)
                throw ImapParseError("bad literal size");
            const qint64 n = s_.mid(start, p_ - start).toLongLong();
            if (peek() == '+')
                ++p_;
            if (peek() != '}')
                throw ImapParseError("bad literal");
            ++p_;
            if (peek() == '\r')
                ++p_;
            if (peek() != '\n')
                throw ImapParseError("literal without CRLF");
            ++p_;
            if (n > s_.size() - p_)
                throw ImapParseError("truncated literal");
            v.type = ImapValue::Type::String;
            v.literal = true;
            v.text = s_.mid(p_, n);
            p_ += n;
            return v;
        }
        if (c == ')')
            throw ImapParseError("unexpected ')'");
        QByteArray atom = readAtomText();
        if (atom.isEmpty()) {
            // A character no value can start with (stray ']' and the like): skip it.
            ++p_;
            v.type = ImapValue::Type::Atom;
            v.text = s_.mid(p_ - 1, 1);
            return v;
        }
        bool digits = atom.size() <= 18;
        for (char d : atom)
            digits = digits && isDigit(d);
        if (digits)
            v.type = ImapValue::Type::Number;
        else if (atom.compare("NIL", Qt::CaseInsensitive) == 0)
            v.type = ImapValue::Type::Nil;
        else
            v.type = ImapValue::Type::Atom;
        v.text = atom;
        return v;
    }
};

}  // namespace

bool ImapValue::isAtom(const char* a) const
{
    return (type == Type::Atom || type == Type::Number) && text.compare(a, Qt::CaseInsensitive) == 0;
}

QByteArray ImapLine::status() const
{
    if (kind == Kind::Continuation || items.empty() || items.front().type != ImapValue::Type::Atom)
        return {};
    const QByteArray up = items.front().text.toUpper();
    if (up == "OK" || up == "NO" || up == "BAD" || up == "BYE" || up == "PREAUTH")
        return up;
    return {};
}

ImapLine parseImapLine(const QByteArray& raw)
{
    Parser p(raw);
    return p.parseLine();
}

ImapLine parseImapLine(const QByteArray& raw, qint64 maxValues, qint64* used)
{
    Parser p(raw, std::max<qint64>(0, maxValues));
    ImapLine l = p.parseLine();
    if (used)
        *used = p.valuesBuilt();
    return l;
}

std::optional<qint64> literalSizeAtLineEnd(const QByteArray& buf, qsizetype nl)
{
    if (nl < 0 || nl >= buf.size() || buf[nl] != '\n')
        return std::nullopt;
    qsizetype lineEnd = nl;
    if (lineEnd > 0 && buf[lineEnd - 1] == '\r')
        --lineEnd;
    return literalSizeBefore(buf, lineEnd);
}

std::optional<qsizetype> completeResponseLength(const QByteArray& buf)
{
    qsizetype pos = 0;
    while (pos < buf.size()) {
        const qsizetype nl = buf.indexOf('\n', pos);
        if (nl < 0)
            return std::nullopt;
        qsizetype lineEnd = nl;
        if (lineEnd > pos && buf[lineEnd - 1] == '\r')
            --lineEnd;
        const auto lit = literalSizeBefore(buf, lineEnd);
        if (!lit)
            return nl + 1;
        if (*lit > buf.size() - (nl + 1))
            return std::nullopt;
        pos = nl + 1 + *lit;
    }
    return std::nullopt;
}

std::optional<qint64> existsCount(const ImapLine& l)
{
    if (l.kind == ImapLine::Kind::Untagged && l.items.size() >= 2 && l.items[0].type == ImapValue::Type::Number
        && l.items[1].isAtom("EXISTS"))
        return l.items[0].number();
    return std::nullopt;
}

std::vector<int> searchNumbers(const ImapLine& l)
{
    std::vector<int> out;
    if (l.kind != ImapLine::Kind::Untagged || l.items.empty() || !l.items[0].isAtom("SEARCH"))
        return out;
    for (size_t i = 1; i < l.items.size(); ++i) {
        if (l.items[i].type == ImapValue::Type::Number) {
            const qint64 n = l.items[i].number();
            if (n > 0 && n <= INT32_MAX)
                out.push_back(int(n));
        }
    }
    return out;
}

std::optional<QByteArray> fetchBody(const ImapLine& l)
{
    if (l.kind != ImapLine::Kind::Untagged || l.items.size() < 3 || l.items[0].type != ImapValue::Type::Number
        || !l.items[1].isAtom("FETCH") || l.items[2].type != ImapValue::Type::List)
        return std::nullopt;
    const auto& att = l.items[2].list;
    for (size_t i = 0; i + 1 < att.size(); i += 2) {
        const ImapValue& key = att[i];
        if (key.type != ImapValue::Type::Atom)
            continue;
        QByteArray k = key.text.toUpper();
        const qsizetype lt = k.indexOf('<');   // partial fetch origin
        if (lt > 0)
            k.truncate(lt);
        if (k == "BODY[]" || k == "RFC822" || k == "BINARY[]") {
            const ImapValue& v = att[i + 1];
            if (v.type == ImapValue::Type::String)
                return v.text;
            if (v.type == ImapValue::Type::Nil)
                return QByteArray();
            return std::nullopt;
        }
    }
    return std::nullopt;
}

}  // namespace brv::mail::imap
