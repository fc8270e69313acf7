// The IMAP response grammar: atoms, numbers, quoted strings, literals, NIL, lists,
// sections, status lines, continuations, and the framing of complete responses.
#include "mail/imap/imap_response.h"
#include "support/fixtures.h"

using namespace brv::mail::imap;

TEST(ImapResponse, StatusLinesKeepTheirText)
{
    const ImapLine t = parseImapLine("B0001 OK [READ-ONLY] EXAMINE completed.\r\n");
    EXPECT_EQ(t.kind, ImapLine::Kind::Tagged);
    EXPECT_EQ(t.tag, "B0001");
    EXPECT_EQ(t.status(), "OK");
    EXPECT_EQ(t.text, "[READ-ONLY] EXAMINE completed.");

    const ImapLine g = parseImapLine("* ok [CAPABILITY IMAP4rev1 AUTH=PLAIN] ready\r\n");
    EXPECT_EQ(g.kind, ImapLine::Kind::Untagged);
    EXPECT_EQ(g.status(), "OK");

    const ImapLine c = parseImapLine("+ eyJzdGF0dXMiOiI0MDEifQ==\r\n");
    EXPECT_EQ(c.kind, ImapLine::Kind::Continuation);
    EXPECT_EQ(c.text, "eyJzdGF0dXMiOiI0MDEifQ==");
    EXPECT_EQ(parseImapLine("+\r\n").kind, ImapLine::Kind::Continuation);
}

TEST(ImapResponse, ValuesOfTheGrammar)
{
    const ImapLine l = parseImapLine(
        "* 12 FETCH (FLAGS (\\Seen \\*) UID 7 X-NIL NIL BODY[HEADER.FIELDS (FROM TO)] \"a \\\"q\\\" \\\\b\" "
        "BODY[]<0> {5}\r\nab\r\nc)\r\n");
    ASSERT_EQ(l.items.size(), 3u);
    EXPECT_EQ(l.items[0].type, ImapValue::Type::Number);
    EXPECT_EQ(l.items[0].number(), 12);
    EXPECT_TRUE(l.items[1].isAtom("fetch"));
    const auto& a = l.items[2].list;
    ASSERT_EQ(a.size(), 10u);
    EXPECT_EQ(a[1].type, ImapValue::Type::List);
    EXPECT_EQ(a[1].list[0].text, "\\Seen");
    EXPECT_EQ(a[1].list[1].text, "\\*");
    EXPECT_EQ(a[3].type, ImapValue::Type::Number);
    EXPECT_EQ(a[5].type, ImapValue::Type::Nil);
    EXPECT_EQ(a[6].text, "BODY[HEADER.FIELDS (FROM TO)]");
    EXPECT_EQ(a[7].type, ImapValue::Type::String);
    EXPECT_EQ(a[7].text, "a \"q\" \\b");
    EXPECT_EQ(a[8].text, "BODY[]<0>");
    EXPECT_TRUE(a[9].literal);
    EXPECT_EQ(a[9].text, "ab\r\nc");
    EXPECT_EQ(fetchBody(l), QByteArray("ab\r\nc"));
}

TEST(ImapResponse, HelpersReadExistsSearchAndBodies)
{
    EXPECT_EQ(existsCount(parseImapLine("* 45 EXISTS\r\n")), 45);
    EXPECT_FALSE(existsCount(parseImapLine("* 3 RECENT\r\n")));
    EXPECT_EQ(searchNumbers(parseImapLine("* SEARCH 1 2 30\r\n")), (std::vector<int>{1, 2, 30}));
    EXPECT_TRUE(searchNumbers(parseImapLine("* SEARCH\r\n")).empty());
    EXPECT_EQ(fetchBody(parseImapLine("* 1 FETCH (BODY[] NIL)\r\n")), QByteArray());
    EXPECT_EQ(fetchBody(parseImapLine("* 1 FETCH (BODY[] \"\")\r\n")), QByteArray(""));
    EXPECT_FALSE(fetchBody(parseImapLine("* 1 FETCH (FLAGS ())\r\n")));
    // A literal holding bytes that look like IMAP syntax.
    const QByteArray raw = "* 2 FETCH (BODY[] {15}\r\n) {3}\r\n\"( NIL\r\n UID 9)\r\n";
    EXPECT_EQ(completeResponseLength(raw), raw.size());
    EXPECT_EQ(fetchBody(parseImapLine(raw)), QByteArray(") {3}\r\n\"( NIL\r\n"));
}

TEST(ImapResponse, FramingWaitsForWholeLiterals)
{
    struct Case {
        QByteArray buf;
        std::optional<qsizetype> len;
    } cases[] = {
        {"* OK hi\r\n", 9},
        {"* OK hi\r\nB1 OK", 9},
        {"* OK hi", std::nullopt},
        {"* 1 FETCH (BODY[] {4}\r\nab", std::nullopt},
        {"* 1 FETCH (BODY[] {4}\r\nabcd)\r\n", 30},
        {"* 1 FETCH (BODY[] {4}\r\nabcd", std::nullopt},
        {"* 1 FETCH (A {1}\r\nx B {2}\r\nyz)\r\nrest", 32},
        {"* 1 FETCH (A {1+}\r\nx)\r\n", 23},
    };
    for (const Case& c : cases)
        EXPECT_EQ(completeResponseLength(c.buf), c.len) << c.buf.toStdString();
}

TEST(ImapResponse, MalformedInputIsAParseError)
{
    for (const QByteArray& bad : QList<QByteArray>{"", "* 1 FETCH (BODY[] {10}\r\nabc)\r\n", "* 1 FETCH (A \"open\r\n",
                                                    "* 1 FETCH (A (B\r\n", "* BODY[HEADER\r\n", "* 1 FETCH )\r\n",
                                                    "* X {99999999999999}\r\n"}) {
        EXPECT_THROW(parseImapLine(bad), ImapParseError) << bad.toStdString();
    }
}

TEST(ImapResponse, ValueBudgetAndAnnouncedLiteralSizes)
{
    // "* 3 FETCH (UID 9 FLAGS (\Seen))": 3, FETCH, the list, UID, 9, FLAGS, the inner list, \Seen.
    const QByteArray line = "* 3 FETCH (UID 9 FLAGS (\\Seen))\r\n";
    qint64 used = -1;
    EXPECT_NO_THROW(parseImapLine(line, 8, &used));
    EXPECT_EQ(used, 8);
    EXPECT_THROW(parseImapLine(line, 7, &used), ImapParseError);
    EXPECT_THROW(parseImapLine(line, 0, nullptr), ImapParseError);

    struct Case {
        QByteArray buf;
        std::optional<qint64> size;
    };
    const Case cases[] = {
        {"* 1 FETCH (BODY[] {12}\r\n", 12},
        {"* 1 FETCH (BODY[] {2147483648}\n", qint64(2147483648)},
        {"A1 LOGIN {5+}\r\n", 5},
        {"* 1 FETCH (BODY[] {}\r\n", std::nullopt},
        {"* 1 FETCH (BODY[] {1234567890123}\r\n", std::nullopt},   // more than 12 digits
        {"* OK {12} done\r\n", std::nullopt},
        {"* OK done\r\n", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.buf.toStdString());
        EXPECT_EQ(literalSizeAtLineEnd(c.buf, c.buf.size() - 1), c.size);
    }
    EXPECT_EQ(literalSizeAtLineEnd("{3}\r\n", 2), std::nullopt);   // not a line feed
}
