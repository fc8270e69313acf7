// Outlook's winmail.dat: the reader over streams written in the test (files, names,
// bodies plain, RTF and HTML, attached messages), damaged and hostile streams, and the
// records of the readers once the files inside are listed.
#include <QJsonArray>
#include <QJsonObject>

#include "core/errors.h"

#include "mail/gmail_message.h"
#include "mail/microsoft_mailbox.h"
#include "mail/mime/mime_record.h"
#include "mail/mime/tnef.h"
#include "mail/mime/tnef_record.h"
#include "support/fixtures.h"
#include "support/pdf_fixtures.h"
#include "support/tnef_writer.h"

using namespace brv;
using namespace brv::mail;
using namespace brv::mail::mime;
using test::TnefProps;
using test::TnefWriter;

namespace {

const QByteArray kPdf = "%PDF-1.4\n1 0 obj<<>>endobj\ntrailer<<>>\n%%EOF\n";
const QByteArray kPng = QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(24, '\0');

// A message of Outlook in rich text: a class, a body, a PDF under its long name and a
// picture under its short title only.
QByteArray outlookTnef()
{
    return TnefWriter()
        .messageClass("IPM.Microsoft Mail.Note")
        .body("Ma\xEEtre, voici le contrat sign\xE9.")
        .attachment("CONTRA~1.PDF", kPdf, TnefProps().unicode(TnefProps::PR_ATTACH_LONG_FILENAME, QString::fromUtf8("contrat_signé.pdf")))
        .attachment("plan.png", kPng)
        .bytes();
}

QByteArray mimeMail(const QByteArray& textPart, const QByteArray& tnef, const QByteArray& tnefName = "winmail.dat")
{
    QByteArray m = "From: Jean <jean@dupont.test>\r\nSubject: Contrat\r\nMIME-Version: 1.0\r\n"
                   "Content-Type: multipart/mixed; boundary=\"B\"\r\n\r\n";
    if (!textPart.isEmpty())
        m += "--B\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + textPart + "\r\n";
    m += "--B\r\nContent-Type: application/pdf; name=\"annexe.pdf\"\r\nContent-Disposition: attachment; "
         "filename=\"annexe.pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
         kPdf.toBase64() + "\r\n";
    m += "--B\r\nContent-Type: application/ms-tnef; name=\"" + tnefName + "\"\r\nContent-Disposition: attachment; filename=\"" +
         tnefName + "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n";
    const QByteArray b64 = tnef.toBase64();
    for (qsizetype i = 0; i < b64.size(); i += 76)
        m += b64.mid(i, 76) + "\r\n";
    return m + "--B--\r\n";
}

QStringList names(const std::vector<AttachmentRecord>& atts)
{
    QStringList out;
    for (const auto& a : atts)
        out << a.filename;
    return out;
}

}  // namespace

TEST(TnefReader, FilesUnderTheirOwnNamesWithBodyAndClass)
{
    const TnefContent c = read_tnef(outlookTnef());
    EXPECT_TRUE(c.whole()) << c.damage.toStdString();
    EXPECT_EQ(c.messageClass, QStringLiteral("IPM.Microsoft Mail.Note"));
    EXPECT_EQ(c.body, QString::fromUtf8("Maître, voici le contrat signé."));
    ASSERT_EQ(c.files.size(), 2u);
    EXPECT_EQ(c.files[0].name, QString::fromUtf8("contrat_signé.pdf"));   // the long name wins over the title
    EXPECT_EQ(c.files[0].data, kPdf);
    EXPECT_EQ(c.files[1].name, QStringLiteral("plan.png"));
    EXPECT_EQ(c.files[1].data, kPng);
}

TEST(TnefReader, BodiesPlainRtfAndHtml)
{
    const QByteArray rtf = "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0 Calibri;}}{\\colortbl;\\red0\\green0\\blue0;}"
                           "\\pard Ma\\'eetre,\\par Le contrat est sign\\'e9 \\u8364?12 000.\\par}";
    const QByteArray fromHtml = "{\\rtf1\\ansi\\ansicpg1252\\fromhtml1 \\deff0{\\fonttbl{\\f0 Arial;}}"
                                "{\\*\\htmltag19 <html>}{\\*\\htmltag64 <p>}\\htmlrtf {\\htmlrtf0 Bonjour \\'e0 tous"
                                "\\htmlrtf }\\htmlrtf0{\\*\\htmltag72 </p>}{\\*\\htmltag64 <p>}Suite{\\*\\htmltag72 </p>}}";
    const struct {
        const char* what;
        QByteArray tnef;
        QString body;
    } cases[] = {
        {"attBody", TnefWriter().body("Bonjour\r\nMa\xEEtre").bytes(), QString::fromUtf8("Bonjour\r\nMaître")},
        {"PR_BODY in Unicode", TnefWriter().messageProps(TnefProps().unicode(TnefProps::PR_BODY, QString::fromUtf8("Réf. 2026/118 ✓"))).bytes(),
         QString::fromUtf8("Réf. 2026/118 ✓")},
        {"compressed RTF", TnefWriter().messageProps(TnefProps().binary(TnefProps::PR_RTF_COMPRESSED, TnefWriter::compressedRtf(rtf))).bytes(),
         QString::fromUtf8("Maître,\nLe contrat est signé €12 000.")},
        {"uncompressed RTF",
         TnefWriter().messageProps(TnefProps().binary(TnefProps::PR_RTF_COMPRESSED, TnefWriter::compressedRtf(rtf, false))).bytes(),
         QString::fromUtf8("Maître,\nLe contrat est signé €12 000.")},
        {"HTML inside RTF",
         TnefWriter().messageProps(TnefProps().binary(TnefProps::PR_RTF_COMPRESSED, TnefWriter::compressedRtf(fromHtml))).bytes(),
         QString::fromUtf8("Bonjour à tous\n\nSuite")},
        {"HTML body", TnefWriter().messageProps(TnefProps().binary(TnefProps::PR_BODY_HTML, "<p>Un</p><p>Deux &amp; trois</p>")).bytes(),
         QStringLiteral("Un\n\nDeux & trois")},
        {"plain wins over RTF",
         TnefWriter().body("Texte").messageProps(TnefProps().binary(TnefProps::PR_RTF_COMPRESSED, TnefWriter::compressedRtf(rtf))).bytes(),
         QStringLiteral("Texte")},
    };
    for (const auto& c : cases) {
        const TnefContent t = read_tnef(c.tnef);
        EXPECT_TRUE(t.whole()) << c.what << ": " << t.damage.toStdString();
        EXPECT_EQ(t.body, c.body) << c.what << ": " << t.body.toStdString();
    }
}

TEST(TnefReader, CompressedRtfOfTheFormatsOwnExample)
{
    // The example of the compression's description: "{\rtf1\ansi\ansicpg1252\pard test}", 34 bytes in 39.
    const QByteArray official = QByteArray::fromHex("23000000220000004c5a4675335ce87403000a00726370673132359232"
                                                    "0af320740790747d0f10");
    const auto out = decompress_rtf(official);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(*out, QByteArray("{\\rtf1\\ansi\\ansicpg1252\\pard test}"));
    // Cut short, or longer than the limit: nothing, never a partial body.
    EXPECT_FALSE(decompress_rtf(official.left(official.size() - 3)).has_value());
    EXPECT_FALSE(decompress_rtf(TnefWriter::compressedRtf(QByteArray(5000, 'x')), 4096).has_value());
    EXPECT_EQ(decompress_rtf(TnefWriter::compressedRtf(QByteArray(5000, 'x'))).value_or(QByteArray()), QByteArray(5000, 'x'));
}

TEST(TnefReader, AttachedMessageGivesItsTextAndItsFiles)
{
    const QByteArray inner = TnefWriter()
                                 .subject("Convocation")
                                 .body("Vous etes convoque le 12 mars.")
                                 .attachment("convoc.pdf", kPdf)
                                 .bytes();
    const QByteArray outer = TnefWriter()
                                 .body("Voir le message joint.")
                                 .attachmentProps("Convocation du greffe",
                                                  TnefProps()
                                                      .longValue(TnefProps::PR_ATTACH_METHOD, 5)
                                                      .namedLong(0x8005, 0x8514, 1)
                                                      .boolean(0x0E1B, true)
                                                      .object(TnefProps::PR_ATTACH_DATA, TnefProps::iidMessage(), inner))
                                 .attachment("apres.png", kPng)
                                 .bytes();
    const TnefContent c = read_tnef(outer);
    EXPECT_TRUE(c.whole()) << c.damage.toStdString();
    ASSERT_EQ(c.files.size(), 3u);
    EXPECT_EQ(c.files[0].name, QStringLiteral("Convocation du greffe.txt"));
    EXPECT_EQ(c.files[0].data, QByteArray("Objet : Convocation\n\nVous etes convoque le 12 mars."));
    EXPECT_EQ(c.files[1].name, QStringLiteral("convoc.pdf"));
    EXPECT_EQ(c.files[1].data, kPdf);
    EXPECT_EQ(c.files[2].name, QStringLiteral("apres.png"));
}

TEST(TnefReader, DamagedStreamsGiveWhatWasReadAndTheReason)
{
    const QByteArray good = outlookTnef();
    QByteArray badSum = TnefWriter().messageClass("IPM.Note").attachment("a.pdf", kPdf).bytes();
    badSum[badSum.size() - 1] = char(badSum[badSum.size() - 1] ^ 0x55);
    QByteArray badLevel = TnefWriter().attachment("a.pdf", kPdf).bytes();
    badLevel += QByteArray::fromHex("07") + QByteArray(10, '\0');
    const struct {
        const char* what;
        QByteArray bytes;
        const char* reason;
        size_t files;
    } cases[] = {
        {"no signature", "%PDF-1.4 not a winmail.dat", "signature TNEF absente", 0},
        {"empty", QByteArray(), "signature TNEF absente", 0},
        {"cut in the second file", good.left(good.size() - 20), "données tronquées à l'octet", 1},
        {"wrong sum", badSum, "somme de contrôle fausse", 0},
        {"unknown level", badLevel, "attribut de niveau inconnu (7)", 1},
        {"property list cut",
         TnefWriter().attribute(1, 0x00069003, QByteArray::fromHex("05000000")).bytes(), "liste de propriétés tronquée", 0},
        {"unknown property type",
         TnefWriter().attribute(1, 0x00069003, TnefProps().longValue(0x1234, 1).bytes().replace(QByteArray::fromHex("03003412"),
                                                                                               QByteArray::fromHex("77773412")))
             .bytes(),
         "propriété d'un type inconnu (0x7777)", 0},
    };
    for (const auto& c : cases) {
        const TnefContent t = read_tnef(c.bytes);
        EXPECT_FALSE(t.whole()) << c.what;
        EXPECT_TRUE(t.damage.contains(QString::fromUtf8(c.reason))) << c.what << ": " << t.damage.toStdString();
        EXPECT_EQ(t.files.size(), c.files) << c.what;
    }
}

TEST(TnefReader, EveryCutOfAStreamIsReadSafely)
{
    // Every prefix of a stream with an attached message: never a crash, and only files of
    // the whole stream, each one complete (under its title when its long name was cut off).
    const QByteArray inner = TnefWriter().body("Texte joint").attachment("in.pdf", kPdf).bytes();
    const QByteArray full = TnefWriter()
                                .messageClass("IPM.Note")
                                .messageProps(TnefProps().binary(TnefProps::PR_RTF_COMPRESSED, TnefWriter::compressedRtf("{\\rtf1 Bonjour}")))
                                .attachment("a.pdf", kPdf, TnefProps().unicode(TnefProps::PR_ATTACH_LONG_FILENAME, "long.pdf"))
                                .attachmentProps("joint", TnefProps().object(TnefProps::PR_ATTACH_DATA, TnefProps::iidMessage(), inner))
                                .bytes();
    const TnefContent whole = read_tnef(full);
    ASSERT_TRUE(whole.whole()) << whole.damage.toStdString();
    ASSERT_EQ(whole.files.size(), 3u);
    int cutShort = 0;
    for (qsizetype n = 0; n < full.size(); ++n) {
        const TnefContent t = read_tnef(full.left(n));
        // A cut between two attributes leaves a shorter stream, whole but with fewer files.
        if (t.whole())
            EXPECT_LT(t.files.size(), 3u) << n;
        else
            ++cutShort;
        for (const TnefFile& f : t.files) {
            bool known = false;
            for (const TnefFile& w : whole.files)
                known = known || w.data == f.data;
            EXPECT_TRUE(known) << n << " " << f.name.toStdString();
        }
    }
    EXPECT_GT(cutShort, full.size() * 9 / 10);
    // Each byte changed in turn: read safely, whatever it says.
    for (qsizetype i = 0; i < full.size(); ++i) {
        QByteArray b = full;
        b[i] = char(b[i] ^ 0xA5);
        (void)read_tnef(b);
    }
}

TEST(TnefReader, HostileContainersAreBounded)
{
    // Attached messages inside each other, 150 deep: read to the limit, then named.
    QByteArray nested = TnefWriter().attachment("fond.pdf", kPdf).bytes();
    for (int i = 0; i < 150; ++i)
        nested = TnefWriter().attachmentProps("niveau", TnefProps().object(TnefProps::PR_ATTACH_DATA, TnefProps::iidMessage(), nested)).bytes();
    const TnefContent deep = read_tnef(nested);
    EXPECT_TRUE(deep.damage.contains(QStringLiteral("imbriqués sur plus de 100 niveaux"))) << deep.damage.toStdString();
    EXPECT_TRUE(deep.files.empty());

    // More files than allowed: the first ones, and the reason.
    TnefWriter many;
    for (int i = 0; i < 12; ++i)
        many.attachment(QByteArray("f") + QByteArray::number(i) + ".pdf", kPdf);
    TnefLimits limits;
    limits.maxFiles = 10;
    const TnefContent t = read_tnef(many.bytes(), limits);
    EXPECT_EQ(t.files.size(), 10u);
    EXPECT_EQ(t.damage, QStringLiteral("plus de 10 fichiers"));

    // A stream above the size limit is not read; a count of properties far beyond the
    // bytes, or a value size beyond them, is refused before anything is allocated.
    limits = TnefLimits();
    limits.maxBytes = 100;
    EXPECT_TRUE(read_tnef(outlookTnef(), limits).damage.startsWith(QStringLiteral("fichier trop volumineux")));
    const QByteArray hugeCount = TnefWriter().attribute(1, 0x00069003, QByteArray::fromHex("ffffffff")).bytes();
    EXPECT_TRUE(read_tnef(hugeCount).damage.contains(QStringLiteral("liste de propriétés tronquée")));
    const QByteArray hugeValue =
        TnefWriter().attribute(1, 0x00069003, QByteArray::fromHex("01000000" "02010010" "01000000" "ffffff7f")).bytes();
    EXPECT_FALSE(read_tnef(hugeValue).whole());
    // An RTF body claiming gigabytes; RTF bodies of attached messages that together pass
    // the allowance of text.
    QByteArray bomb = TnefWriter::compressedRtf("{\\rtf1 x}");
    bomb.replace(4, 4, QByteArray::fromHex("ffffff7f"));
    EXPECT_EQ(read_tnef(TnefWriter().messageProps(TnefProps().binary(TnefProps::PR_RTF_COMPRESSED, bomb)).bytes()).damage,
              QStringLiteral("texte RTF trop long (plus de 32,0 Mo)"));
    const QByteArray rtf = TnefWriter::compressedRtf("{\\rtf1 " + QByteArray(40000, 'x') + "}");
    QByteArray chain = TnefWriter().messageProps(TnefProps().binary(TnefProps::PR_RTF_COMPRESSED, rtf)).bytes();
    for (int i = 0; i < 5; ++i)
        chain = TnefWriter()
                    .messageProps(TnefProps().binary(TnefProps::PR_RTF_COMPRESSED, rtf))
                    .attachmentProps("m", TnefProps().object(TnefProps::PR_ATTACH_DATA, TnefProps::iidMessage(), chain))
                    .bytes();
    limits = TnefLimits();
    limits.maxTextBytes = 100000;
    const TnefContent texts = read_tnef(chain, limits);
    EXPECT_TRUE(texts.damage.contains(QStringLiteral("texte RTF trop long"))) << texts.damage.toStdString();
    qsizetype kept = texts.body.size();
    for (const TnefFile& f : texts.files)
        kept += f.data.size();
    EXPECT_LT(kept, 100000);
}

TEST(TnefRecords, EveryReaderListsTheFilesInsideAfterTheOthers)
{
    const QByteArray tnef = outlookTnef();
    const QStringList expected{"annexe.pdf", QString::fromUtf8("contrat_signé.pdf"), "plan.png"};
    for (const bool microsoft : {false, true}) {
        const QByteArray raw = mimeMail("Voir les pièces.", tnef);
        const MailRecord r = microsoft ? ms_record_from_raw(raw, "ms:x") : message_to_record("1", raw);
        EXPECT_EQ(names(r.attachments), expected) << microsoft;
        ASSERT_EQ(r.attachments.size(), 3u);
        EXPECT_EQ(r.attachments[1].data.value_or(QByteArray()), kPdf);
        EXPECT_EQ(r.attachments[1].mimeType.value_or(QString()), QStringLiteral("application/pdf"));
        EXPECT_EQ(r.attachments[1].size.value_or(0), kPdf.size());
        EXPECT_EQ(r.attachments[2].mimeType.value_or(QString()), QStringLiteral("image/png"));
        // The winmail.dat itself is kept aside as received, no longer a document.
        ASSERT_EQ(r.containers.size(), 1u);
        EXPECT_EQ(r.containers[0].filename, QStringLiteral("winmail.dat"));
        EXPECT_EQ(r.containers[0].data.value_or(QByteArray()), tnef);
        EXPECT_EQ(r.body, QString::fromUtf8("Voir les pièces."));   // the mail's own text first
    }
    // Without any text of its own, the mail's text is the winmail.dat's.
    EXPECT_EQ(message_to_record("1", mimeMail({}, tnef)).body, QString::fromUtf8("Maître, voici le contrat signé."));
    EXPECT_EQ(ms_record_from_raw(mimeMail({}, tnef), "ms:x").body, QString::fromUtf8("Maître, voici le contrat signé."));
    // Found by its bytes under another name too.
    EXPECT_EQ(names(message_to_record("1", mimeMail({}, tnef, "ATT00001.dat")).attachments), expected);
}

TEST(TnefRecords, ADamagedWinmailStaysAnAttachmentWithItsReason)
{
    const QByteArray tnef = outlookTnef();
    for (const bool microsoft : {false, true}) {
        const QByteArray raw = mimeMail("Texte", tnef.left(tnef.size() - 20));
        const MailRecord r = microsoft ? ms_record_from_raw(raw, "ms:x") : message_to_record("1", raw);
        // The file read before the damage is listed; the winmail.dat stays, as received.
        EXPECT_EQ(names(r.attachments), (QStringList{"annexe.pdf", "winmail.dat", QString::fromUtf8("contrat_signé.pdf")})) << microsoft;
        EXPECT_TRUE(r.containers.empty());
        ASSERT_EQ(r.attachments.size(), 3u);
        EXPECT_TRUE(r.attachments[1].unreadable.value_or(QString()).startsWith(QStringLiteral("données tronquées à l'octet")));
        EXPECT_EQ(r.attachments[1].data.value_or(QByteArray()), tnef.left(tnef.size() - 20));
        EXPECT_EQ(r.attachments[1].mime(), QStringLiteral("application/ms-tnef"));
    }
}

TEST(TnefRecords, GmailFetchesTheWinmailToListItsFiles)
{
    const QJsonObject message{
        {"id", "g1"},
        {"payload",
         QJsonObject{{"mimeType", "multipart/mixed"},
                     {"headers", QJsonArray{QJsonObject{{"name", "Subject"}, {"value", "Contrat"}}}},
                     {"parts", QJsonArray{QJsonObject{{"mimeType", "application/ms-tnef"},
                                                      {"filename", "winmail.dat"},
                                                      {"body", QJsonObject{{"attachmentId", "att-1"}, {"size", 1234}}}}}}}}};
    MailRecord r = gmail::record_from_message(message, "g1");
    ASSERT_EQ(r.attachments.size(), 1u);
    QStringList asked;
    expand_tnef_attachments(r, [&](const AttachmentRecord& a) {
        asked << *a.attachmentId;
        return outlookTnef();
    });
    EXPECT_EQ(asked, QStringList{"att-1"});
    EXPECT_EQ(names(r.attachments), (QStringList{QString::fromUtf8("contrat_signé.pdf"), "plan.png"}));
    EXPECT_EQ(r.body, QString::fromUtf8("Maître, voici le contrat signé."));
    ASSERT_EQ(r.containers.size(), 1u);
    EXPECT_EQ(r.containers[0].data.value_or(QByteArray()), outlookTnef());

    // A download that fails keeps the winmail.dat as a download, with the reason.
    MailRecord failed = gmail::record_from_message(message, "g1");
    expand_tnef_attachments(failed, [](const AttachmentRecord&) -> QByteArray {
        throw core::UserError(QStringLiteral("Gmail : réseau indisponible"));
    });
    ASSERT_EQ(failed.attachments.size(), 1u);
    EXPECT_EQ(failed.attachments[0].attachmentId.value_or(QString()), QStringLiteral("att-1"));
    EXPECT_TRUE(failed.attachments[0].unreadable.value_or(QString()).contains(QStringLiteral("réseau indisponible")));
}

TEST(TnefRecords, MimeTypesComeFromTheContent)
{
    EXPECT_EQ(mime_type_from_content("lettre.txt", kPdf), QStringLiteral("application/pdf"));
    EXPECT_EQ(mime_type_from_content("tableau.csv", "a;b\n1;2\n"), QStringLiteral("text/csv"));
    EXPECT_EQ(mime_type_from_content("note", "du texte\n"), QStringLiteral("text/plain"));
    EXPECT_EQ(mime_type_from_content("photo.pdf", kPng), QStringLiteral("image/png"));
}
