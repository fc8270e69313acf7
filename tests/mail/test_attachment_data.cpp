// Attachments listed without being decoded: a record's bytes are the part's decoded bytes,
// whatever the transfer encoding and however well or badly formed, its size is known before
// the decoding, and the decoding runs once, when the bytes are first read.
#include <QRandomGenerator>
#include <thread>

#include "mail/mime/mime_message.h"
#include "mail/mime/mime_record.h"
#include "support/fixtures.h"

using namespace brv::mail;

namespace {

QByteArray lines(const QByteArray& text, int width, const QByteArray& eol)
{
    if (width <= 0)
        return text + eol;
    QByteArray out;
    for (qsizetype k = 0; k < text.size(); k += width)
        out += text.mid(k, width) + eol;
    return out;
}

QByteArray message(const QByteArray& encoding, const QByteArray& body, const QByteArray& eol = "\r\n")
{
    QByteArray m = "From: a@b.test\r\nSubject: t\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"X\"\r\n"
                   "\r\n--X\r\nContent-Type: text/plain\r\n\r\nCorps\r\n--X\r\nContent-Type: application/pdf\r\n"
                   "Content-Disposition: attachment; filename=\"p.pdf\"\r\n";
    if (!encoding.isEmpty())
        m += "Content-Transfer-Encoding: " + encoding + "\r\n";
    m += "\r\n" + body + "\r\n--X--\r\n";
    if (eol != "\r\n")
        m.replace("\r\n", eol);
    return m;
}

// What the parser's own decoding of the part gives (the reference).
QByteArray decodedByTheParser(const QByteArray& raw)
{
    const auto msg = mime::MimeMessage::parse(raw);
    for (const mime::MimePart& p : msg->walk())
        if (p.dispositionFilename())
            return p.decodedContent();
    return {};
}

QByteArray randomBytes(int size, quint32 seed)
{
    QByteArray b(size, Qt::Uninitialized);
    QRandomGenerator rng(seed);
    for (auto& c : b)
        c = char(rng.bounded(256));
    return b;
}

}  // namespace

TEST(AttachmentData, EveryEncodingGivesTheParsersBytesAndWellFormedBase64WaitsToBeRead)
{
    struct Case {
        QByteArray encoding, body, eol;
        bool deferred;  // listed without decoding
    };
    std::vector<Case> cases;
    quint32 seed = 1;
    for (int size : {1, 2, 3, 4, 5, 57, 58, 59, 60, 1000, 4099}) {
        const QByteArray data = randomBytes(size, seed++);
        const QByteArray b64 = data.toBase64();
        for (int width : {76, 64, 4, 0})
            for (const QByteArray& eol : {QByteArray("\r\n"), QByteArray("\n")})
                cases.push_back({"base64", lines(b64, width, eol), eol, true});
        cases.push_back({"BASE64", lines(b64, 76, "\r\n"), "\r\n", true});
        cases.push_back({"base64", lines(b64, 76, " \t\r\n"), "\r\n", true});  // blanks at line ends
        // Malformed: decoded at once, with the parser's leniency.
        QByteArray garbage = lines(b64, 76, "\r\n");
        garbage.insert(garbage.size() / 2, "*!");
        cases.push_back({"base64", garbage, "\r\n", false});
        cases.push_back({"base64", b64 + "QUJD", "\r\n", !b64.endsWith('=')});  // "=" inside when padded
        cases.push_back({"base64", b64.left(b64.size() - 1), "\r\n", false});    // cut short
        cases.push_back({"quoted-printable", "caf=C3=A9 =\r\nsuite=3D" + data.toHex(), "\r\n", false});
        cases.push_back({"8bit", data.toHex(), "\r\n", false});
        cases.push_back({"", data.toHex(), "\r\n", false});
    }
    cases.push_back({"base64", "====\r\n", "\r\n", false});
    cases.push_back({"x-uuencode", "begin 644 p.pdf\r\n#86)C\r\n`\r\nend\r\n", "\r\n", false});

    int deferred = 0;
    for (const Case& c : cases) {
        const QByteArray raw = message(c.encoding, c.body, c.eol);
        const QByteArray expected = decodedByTheParser(raw);
        const MailRecord r = mime::message_to_record(QStringLiteral("1"), raw);
        const std::string what = (c.encoding + " " + c.body.left(40).toHex()).toStdString();
        ASSERT_EQ(r.attachments.size(), 1u) << what;  // an empty attachment is listed too
        const AttachmentData& d = r.attachments[0].data;
        ASSERT_TRUE(d.has_value()) << what;
        EXPECT_EQ(d.size(), expected.size()) << what;
        EXPECT_EQ(!d.isProduced(), c.deferred) << what;
        deferred += d.isProduced() ? 0 : 1;
        // A file signature is read without decoding the rest.
        EXPECT_EQ(d.head(4), expected.left(4)) << what;
        EXPECT_EQ(d.head(48), expected.left(48)) << what;
        EXPECT_EQ(!d.isProduced(), c.deferred) << what;
        EXPECT_EQ(*d, expected) << what;
        EXPECT_TRUE(d.isProduced()) << what;
        EXPECT_EQ(d.size(), expected.size()) << what;
    }
    EXPECT_GT(deferred, 80);
}

TEST(AttachmentData, CopiesShareOneDecodingFromAnyThread)
{
    const QByteArray data = randomBytes(300000, 7);
    const MailRecord r = mime::message_to_record(QStringLiteral("1"), message("base64", lines(data.toBase64(), 76, "\r\n")));
    ASSERT_EQ(r.attachments.size(), 1u);
    std::vector<AttachmentRecord> copies(8, r.attachments[0]);
    std::vector<int> same(copies.size(), 0);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < copies.size(); ++i)
        threads.emplace_back([&, i] { same[i] = *copies[i].data == data ? 1 : 0; });
    for (auto& t : threads)
        t.join();
    for (size_t i = 0; i < copies.size(); ++i)
        EXPECT_EQ(same[i], 1) << i;
    // One decoding for all: every copy holds the very same bytes.
    EXPECT_TRUE(r.attachments[0].data.isProduced());
    EXPECT_EQ(copies[0].data->constData(), r.attachments[0].data->constData());

    // Plain bytes and nothing behave as before.
    AttachmentData none;
    EXPECT_FALSE(none.has_value());
    EXPECT_EQ(none.size(), 0);
    EXPECT_EQ(none.value_or("x"), QByteArray("x"));
    AttachmentData bytes = QByteArray("abc");
    EXPECT_TRUE(bytes == QByteArray("abc"));
    EXPECT_EQ(bytes.size(), 3);
    bytes = std::nullopt;
    EXPECT_TRUE(bytes == std::nullopt);
}
