#pragma once
#include <QByteArray>
#include <QList>
#include <optional>
#include <stdexcept>
#include <vector>

namespace brv::mail::imap {

// A value of an IMAP response (RFC 3501 grammar): atom, number, quoted string, literal,
// NIL, parenthesised list, or a bracketed section such as BODY[] (kept as an atom whose
// text includes the brackets).
struct ImapValue {
    enum class Type { Atom, Number, String, Nil, List };
    Type type = Type::Atom;
    QByteArray text;              // atom text, decimal digits, string/literal content
    bool literal = false;         // String read from {n} literal
    std::vector<ImapValue> list;  // List items

    bool isAtom(const char* a) const;   // case-insensitive atom compare
    qint64 number() const { return text.toLongLong(); }
};

// One response: untagged ("*"), tagged (tag), or continuation ("+").
struct ImapLine {
    enum class Kind { Untagged, Tagged, Continuation };
    Kind kind = Kind::Untagged;
    QByteArray tag;                 // tagged only
    std::vector<ImapValue> items;   // the values after the tag / "*" / "+"
    QByteArray text;                // human text after status (OK/NO/BAD/BYE/PREAUTH) or after "+"
    QByteArray status() const;      // upper-case first atom for status responses ("OK", "NO", ...), else empty
};

// A tagged command's whole answer.
struct ImapResponse {
    std::vector<ImapLine> untagged;
    ImapLine tagged;
};

class ImapParseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Parses one complete response line (including any {n}\r\n literals inside it and the
// final CRLF, which may be absent). Throws ImapParseError on malformed input. Never
// reads past the end of the buffer; safe on arbitrary bytes (fuzzed).
ImapLine parseImapLine(const QByteArray& raw);
// The same with a cap on the values it builds (atoms, numbers, strings, lists, counted at
// every depth): past maxValues it throws ImapParseError before building more. *used, when
// given, receives the number built.
ImapLine parseImapLine(const QByteArray& raw, qint64 maxValues, qint64* used);

// The size n of a literal "{n}" / "{n+}" that ends the line whose line feed is at nl
// (a CR before it is allowed); nothing when the line does not end with one.
std::optional<qint64> literalSizeAtLineEnd(const QByteArray& buf, qsizetype nl);

// For the reader: given a buffer, how many bytes make up the first complete response
// (through its final CRLF, counting literals). nothing when more bytes are needed.
std::optional<qsizetype> completeResponseLength(const QByteArray& buf);

// Helpers over parsed lines.
// For "* n EXISTS": n; else nothing.
std::optional<qint64> existsCount(const ImapLine& l);
// For "* SEARCH n n n": the numbers (empty for other lines).
std::vector<int> searchNumbers(const ImapLine& l);
// For "* n FETCH (... BODY[] {x}...)": the content of the BODY[] item; nothing when absent.
std::optional<QByteArray> fetchBody(const ImapLine& l);

}  // namespace brv::mail::imap
