// MIME layer and record building from raw bytes: header chunks, charsets, HTML to
// text, extensions, file names, body choice and attachments of the fixture messages.
#include <QFile>
#include <QRegularExpression>

#include "mail/mime/html_text.h"
#include "mail/mime/mime_message.h"
#include "mail/mime/mime_record.h"
#include "mail/mime/mime_types.h"
#include "mail/mime/rfc2047.h"
#include "mail/microsoft_mailbox.h"
#include "support/fixtures.h"

using namespace brv::mail;
using namespace brv::mail::mime;

namespace {

QByteArray fixture(const QString& name) { return brv::test::readTestData(QStringLiteral("mail/") + name); }

MailRecord record(const QString& name) { return mime::message_to_record(QStringLiteral("1"), fixture(QStringLiteral("messages/") + name)); }

bool matches(const QString& pattern, const QString& s)
{
    return QRegularExpression(QRegularExpression::anchoredPattern(pattern)).match(s).hasMatch();
}

}  // namespace

TEST(HeaderChunks, EncodedWordsAndPlainRuns)
{
    const auto chunks = splitRfc2047("Re: =?UTF-8?Q?caf=C3=A9?= =?iso-8859-1?b?6XTp?= fin");
    ASSERT_EQ(chunks.size(), 4u);
    EXPECT_FALSE(chunks[0].encoded);
    EXPECT_EQ(chunks[0].raw, "Re: ");
    EXPECT_TRUE(chunks[1].encoded);
    EXPECT_EQ(chunks[1].charset, QStringLiteral("utf-8"));
    EXPECT_EQ(chunks[1].bytes, "caf\xC3\xA9");
    EXPECT_EQ(chunks[2].charset, QStringLiteral("iso-8859-1"));
    EXPECT_EQ(chunks[2].bytes, "\xE9t\xE9");
    EXPECT_EQ(chunks[3].raw, " fin");

    struct Case {
        QByteArray value;
        QString first;
        QString all;
    } cases[] = {
        {"", "", ""},
        {"Plain subject", "Plain subject", "Plain subject"},
        {"=?UTF-8?Q?Premi=C3=A8re_partie?= =?ISO-8859-1?Q?_seconde?=", QString::fromUtf8("Première partie"),
         QString::fromUtf8("Première partie seconde")},
        {"=?utf-8*fr?B?w6l0w6k=?=", QString::fromUtf8("été"), QString::fromUtf8("été")},
        {"=??Q?sans_charset?=", "sans charset", "sans charset"},
        {"Re: =?utf-8?q?x?=", "Re: ", "Re: x"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(decodeFirstChunk(c.value), c.first) << c.value.toStdString();
        EXPECT_EQ(decodeAllChunks(c.value), c.all) << c.value.toStdString();
    }
}

TEST(Charsets, BadBytesDroppedOrReplacedUnknownNamed)
{
    EXPECT_EQ(decodeCharset("caf\xC3\xA9 \xFF!", "utf-8", BadBytes::Drop), QString::fromUtf8("café !"));
    EXPECT_EQ(decodeCharset("caf\xC3\xA9 \xFF!", "", BadBytes::Replace), QString::fromUtf8("café \uFFFD!"));
    EXPECT_EQ(decodeCharset("\xE9t\xE9", "ISO-8859-1", BadBytes::Drop), QString::fromUtf8("été"));
    EXPECT_EQ(decodeCharset("\x80 \x9C", "windows-1252", BadBytes::Drop), QString::fromUtf8("€ œ"));
    EXPECT_EQ(decodeCharset("a\x81z", "windows-1252", BadBytes::Drop), QStringLiteral("az"));
    EXPECT_EQ(decodeCharset("a\x81z", "windows-1252", BadBytes::Replace), QString::fromUtf8("a\uFFFDz"));
    EXPECT_EQ(decodeCharset("\x1B$B$3$s$K$A$O\x1B(B", "iso-2022-jp", BadBytes::Drop), QString::fromUtf8("こんにちは"));
    // A name no decoder knows: UTF-8 when the bytes are valid UTF-8, else windows-1252.
    EXPECT_EQ(decodeCharset("caf\xC3\xA9", "x-brievon-unknown", BadBytes::Drop), QString::fromUtf8("café"));
    EXPECT_EQ(decodeCharset("caf\xE9 \x80", "x-brievon-unknown", BadBytes::Drop), QString::fromUtf8("café €"));
}

TEST(HtmlToText, StepsInOrder)
{
    EXPECT_EQ(_html_to_text(QString()), QString());
    struct Case {
        const char* html;
        const char* text;
    } cases[] = {
        {"<p>Un</p><p>Deux</p>", "Un\n\n Deux"},
        {"a<br>b<BR />c<br/>d", "a\nb\nc\nd"},
        {"<STYLE>p{}</STYLE>x<script type=\"t\">\nvar a;\n</Script>y", "x y"},
        {"<div>a</div ><div>b</div>", "a\n b"},
        {"<li>a</li><li>b</li>", "a\n b"},
        {"&amp;&lt;&gt;&quot;&#39;&#x41;&eacute;&euro;&unknown;", "&<>\"'Aé€&unknown;"},
        // Every named reference of HTML, not only the common ones.
        {"&Ccaron;ap&ocirc;t&Rarr;&NotEqual;&copyright", "Čapôt↠≠©right"},
        {"a \t\r\f\v b", "a b"},
        {"a\n\n\n\n\nb", "a\n\nb"},
        {"<a\nhref=\"x\">lien</a>", "lien"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(_html_to_text(QString::fromUtf8(c.html)), QString::fromUtf8(c.text)) << c.html;
}

TEST(MimeTypes, UsualExtensions)
{
    EXPECT_EQ(extensionForMimeType(QStringLiteral("image/jpeg")), QStringLiteral(".jpg"));
    EXPECT_EQ(extensionForMimeType(QStringLiteral("APPLICATION/PDF")), QStringLiteral(".pdf"));
    EXPECT_EQ(extensionForMimeType(QStringLiteral("text/plain")), QStringLiteral(".txt"));
    EXPECT_EQ(extensionForMimeType(QStringLiteral("application/x-brievon")), QString());
}

TEST(FileNames, Cleaning)
{
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"../..:x?.pdf", "_.._x_.pdf"},
        {"  .rapport.pdf. ", "rapport.pdf"},
        {"a\\b/c", "a_b_c"},
        {"tab\there\x7f.txt", "tabhere.txt"},
        {"ﬁchier①.pdf", "fichier1.pdf"},   // NFKC
        {"...", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(mime::_clean_filename(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
}

TEST(Records, BodyChoice)
{
    EXPECT_EQ(record(QStringLiteral("01-alternative-html-first.eml")).body, QString::fromUtf8("Version texte, café crème"));
    const MailRecord html = record(QStringLiteral("02-html-only.eml"));
    // The source's CRLF after </p> leaves " \n" once carriage returns count as spaces.
    EXPECT_EQ(html.body,
              QString::fromUtf8("Premier paragraphe\n\n Deuxième\u00A0ligne\nsuite\nfin & co été\n\n \n bloc\n un\n deux"));
    const MailRecord notes = record(QStringLiteral("03-text-plain-with-name.eml"));
    EXPECT_EQ(notes.body, QStringLiteral("Corps du message"));
    ASSERT_EQ(notes.attachments.size(), 1u);
    EXPECT_EQ(notes.attachments[0].filename, QStringLiteral("notes.txt"));
    EXPECT_EQ(notes.attachments[0].data, QByteArray("Contenu des notes"));
}

TEST(Records, HeadersAsStoredSubjectWhole)
{
    const MailRecord r = record(QStringLiteral("09-two-encoded-words.eml"));
    EXPECT_EQ(r.id, QStringLiteral("1"));
    EXPECT_EQ(r.subject, QString::fromUtf8("Première partie seconde partie"));
    EXPECT_EQ(mime::message_to_record(QStringLiteral("2"), "Subject: Contrat de bail =?utf-8?q?sign=C3=A9?=\r\n\r\n").subject,
              QString::fromUtf8("Contrat de bail signé"));
    EXPECT_EQ(r.from, QStringLiteral("Expediteur 9 <exp9@example.test>"));
    EXPECT_EQ(r.date, QStringLiteral("Mon, 01 Jun 2026 10:00:00 +0200"));
    const MailRecord none = mime::message_to_record(QStringLiteral("7"), "X-Other: 1\r\n\r\nhello\r\n");
    EXPECT_EQ(none.from, QString());
    EXPECT_EQ(none.subject, QString());
    EXPECT_EQ(none.date, QString());
    EXPECT_EQ(none.body, QStringLiteral("hello"));
    // From, To and Cc are decoded for display; the address stays as it is.
    struct Case {
        const char* header;
        const char* value;
        const char* from;
        const char* to;
        const char* cc;
    } cases[] = {
        {"From", "=?utf-8?q?Ren=C3=A9?= <r@x.test>", "René <r@x.test>", "", ""},
        {"To", "=?iso-8859-1?q?Ma=EEtre_Dupr=E9?= <md@x.test>, b@x.test", "", "Maître Dupré <md@x.test>, b@x.test", ""},
        {"Cc", "=?utf-8?b?w4lsb2TDqWU=?= <e@x.test>", "", "", "Élodée <e@x.test>"},
        {"Cc", "plain <p@x.test>", "", "", "plain <p@x.test>"},
        // A name in encoded words never passes for an address.
        {"From", "=?utf-8?q?x_<boss@cabinet.fr>?= <evil@x.test>", "x ‹boss＠cabinet.fr› <evil@x.test>", "", ""},
    };
    for (const Case& c : cases) {
        const MailRecord m = mime::message_to_record(
            QStringLiteral("1"), QByteArray(c.header) + ": " + c.value + "\r\n\r\nhello\r\n");
        EXPECT_EQ(m.from, QString::fromUtf8(c.from)) << c.value;
        EXPECT_EQ(m.to, QString::fromUtf8(c.to)) << c.value;
        EXPECT_EQ(m.cc, QString::fromUtf8(c.cc)) << c.value;
    }
}

TEST(Records, AttachmentNames)
{
    const QByteArray pdf("%PDF-1.4\n1 0 obj<<>>endobj\ntrailer<<>>\n%%EOF\n");
    struct Case {
        const char* file;
        const char* namePattern;
    } cases[] = {
        {"04-rfc2231-accented.eml", "Procès-verbal de l'assemblée\\.pdf"},
        {"05-nameless-pdf.eml", "piece_jointe_01_[0-9a-f]{8}\\.pdf"},
        {"06-name-without-dot.eml", "contrat\\.pdf"},
        {"07-dangerous-name.eml", "_\\.\\._x_\\.pdf"},
    };
    for (const Case& c : cases) {
        const MailRecord r = record(QString::fromLatin1(c.file));
        ASSERT_EQ(r.attachments.size(), 1u) << c.file;
        EXPECT_TRUE(matches(QString::fromUtf8(c.namePattern), r.attachments[0].filename))
            << c.file << " -> " << r.attachments[0].filename.toStdString();
        EXPECT_EQ(r.attachments[0].data, pdf) << c.file;
    }
    // An empty file sent as an attachment is listed, with its empty content, and numbered.
    const MailRecord empty = record(QStringLiteral("08-empty-attachment.eml"));
    ASSERT_EQ(empty.attachments.size(), 2u);
    EXPECT_EQ(empty.attachments[0].filename, QStringLiteral("vide.bin"));
    ASSERT_TRUE(empty.attachments[0].data.has_value());
    EXPECT_TRUE(empty.attachments[0].data->isEmpty());
    EXPECT_TRUE(matches(QStringLiteral("piece_jointe_02_[0-9a-f]{8}\\.jpg"), empty.attachments[1].filename));
    // Without a known type the made-up name ends in .bin.
    const MailRecord unknown = mime::message_to_record(
        QStringLiteral("1"),
        "Content-Type: multipart/mixed; boundary=z\r\n\r\n--z\r\nContent-Type: text/plain\r\n\r\nx\r\n--z\r\n"
        "Content-Type: application/x-brievon\r\nContent-Disposition: attachment\r\n\r\ndata\r\n--z--\r\n");
    ASSERT_EQ(unknown.attachments.size(), 1u);
    EXPECT_TRUE(matches(QStringLiteral("piece_jointe_01_[0-9a-f]{8}\\.bin"), unknown.attachments[0].filename));
}

TEST(Records, UnknownCharsetIsReadNotRefused)
{
    const MailRecord r = mime::message_to_record(QStringLiteral("1"), fixture(QStringLiteral("unknown-charset.eml")));
    EXPECT_FALSE(r.body.isEmpty());
}

// The two raw-message readers: the Proton / other IMAP one and the Microsoft one.
struct RawReader {
    const char* name;
    MailRecord (*read)(const QByteArray& raw);
    const char* namelessPdf;   // pattern of a nameless PDF's made-up name
};
const RawReader kRawReaders[] = {
    {"imap", [](const QByteArray& raw) { return mime::message_to_record(QStringLiteral("1"), raw); },
     "piece_jointe_01_[0-9a-f]{8}\\.pdf"},
    {"microsoft", [](const QByteArray& raw) { return ms_record_from_raw(raw, QStringLiteral("ms:1")); }, "piece_1"},
};

TEST(Records, ForwardedMessageIsAnAttachmentOfItsOwn)
{
    const QByteArray inner = "From: b@example.test\r\nSubject: Contrat: version 2\r\nMIME-Version: 1.0\r\n"
                             "Content-Type: multipart/mixed; boundary=\"i\"\r\n\r\n--i\r\nContent-Type: text/plain\r\n\r\n"
                             "Corps transmis\r\n--i\r\nContent-Type: application/pdf; name=\"contrat.pdf\"\r\n"
                             "Content-Disposition: attachment; filename=\"contrat.pdf\"\r\n\r\n%PDF-1.4 c\r\n--i--\r\n";
    auto outer = [](const QByteArray& partHeaders, const QByteArray& message) {
        return "From: a@example.test\r\nSubject: Fwd\r\nMIME-Version: 1.0\r\n"
               "Content-Type: multipart/mixed; boundary=\"o\"\r\n\r\n--o\r\nContent-Type: text/plain\r\n\r\n"
               "Voir ci-dessous\r\n--o\r\nContent-Type: message/rfc822\r\n"
             + partHeaders + "\r\n" + message + "\r\n--o--\r\n";
    };
    const QByteArray noSubject = QByteArray(inner).replace("Subject: Contrat: version 2\r\n", "");
    const struct {
        QByteArray raw;
        const char* name;
        QByteArray data;
    } cases[] = {
        {outer("", inner), "Contrat_ version 2.eml", inner},
        {outer("Content-Disposition: attachment; filename=\"transfert.eml\"\r\n", inner), "transfert.eml", inner},
        {outer("", noSubject), "message.eml", noSubject},
    };
    for (const RawReader& reader : kRawReaders) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(reader.name) + " " + c.name);
            const MailRecord r = reader.read(c.raw);
            EXPECT_EQ(r.body, QStringLiteral("Voir ci-dessous"));
            ASSERT_EQ(r.attachments.size(), 2u);
            EXPECT_EQ(r.attachments[0].filename, QString::fromUtf8(c.name));
            EXPECT_EQ(r.attachments[0].data.value_or(QByteArray()), c.data);
            // The files inside stay listed after it.
            EXPECT_EQ(r.attachments[1].filename, QStringLiteral("contrat.pdf"));
            EXPECT_EQ(r.attachments[1].data.value_or(QByteArray()), QByteArray("%PDF-1.4 c"));
        }
    }
}

TEST(Records, ABarePdfIsTheAttachmentNotTheBody)
{
    const QByteArray nameless = "From: scan@example.test\r\nSubject: Scan\r\nMIME-Version: 1.0\r\n"
                                "Content-Type: application/pdf\r\nContent-Transfer-Encoding: base64\r\n\r\nJVBERi0xLjQK\r\n";
    const QByteArray named = QByteArray(nameless).replace("Content-Type: application/pdf\r\n",
                                                          "Content-Type: application/pdf\r\n"
                                                          "Content-Disposition: attachment; filename=\"scan.pdf\"\r\n");
    for (const RawReader& reader : kRawReaders) {
        SCOPED_TRACE(reader.name);
        for (const QByteArray& raw : {nameless, named}) {
            const MailRecord r = reader.read(raw);
            EXPECT_EQ(r.body, QString());
            ASSERT_EQ(r.attachments.size(), 1u);
            EXPECT_EQ(r.attachments[0].data.value_or(QByteArray()), QByteArray("%PDF-1.4\n"));
            if (raw == named)
                EXPECT_EQ(r.attachments[0].filename, QStringLiteral("scan.pdf"));
            else
                EXPECT_TRUE(matches(QString::fromLatin1(reader.namelessPdf), r.attachments[0].filename))
                    << r.attachments[0].filename.toStdString();
        }
    }
}

TEST(MimeLayer, WalkAndHeaders)
{
    auto m = MimeMessage::parse(fixture(QStringLiteral("messages/04-rfc2231-accented.eml")));
    const auto parts = m->walk();
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_TRUE(parts[0].isMultipart());
    EXPECT_EQ(parts[0].contentType(), QStringLiteral("multipart/mixed"));
    EXPECT_EQ(parts[1].contentType(), QStringLiteral("text/plain"));
    EXPECT_EQ(parts[2].disposition().left(10), QStringLiteral("attachment"));
    EXPECT_EQ(parts[2].dispositionFilename(), QString::fromUtf8("Procès-verbal de l'assemblée.pdf"));
    EXPECT_FALSE(parts[2].contentTypeName());
    EXPECT_EQ(m->rawHeader("message-id"), QByteArray("<fixture4@example.test>"));
    EXPECT_FALSE(m->rawHeader("X-Missing"));
    // Folded header lines are unfolded.
    auto folded = MimeMessage::parse("Subject: a\r\n b\r\n\r\n");
    EXPECT_EQ(folded->rawHeader("Subject"), QByteArray("a b"));
    // Arbitrary bytes never crash the parser.
    auto junk = MimeMessage::parse(QByteArray("\0\xff\r\n--\r\n", 7));
    (void)junk->walk();
}
