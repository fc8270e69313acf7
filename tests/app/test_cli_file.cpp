// brievon-cli file: one mail of a private Dovecot, carrying the attachments a firm really
// receives, filed headless into a case folder; the case record is checked on disk.
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QUuid>
#include <gtest/gtest.h>
#include <vips/vips8>

#include "core/config.h"
#include "mail/secrets_store.h"
#include "support/dovecot.h"
#include "support/fixtures.h"
#include "support/pdf_fixtures.h"

using namespace brv;

namespace {

struct CliRun {
    int code = -1;
    QByteArray out;
    QString err;
};

QByteArray blob(VipsBlob* b)
{
    size_t len = 0;
    const auto* d = static_cast<const char*>(vips_blob_get(b, &len));
    QByteArray out(d, qsizetype(len));
    vips_area_unref(VIPS_AREA(b));
    return out;
}

// A photo tagged "turn 90°" and cut short in transmission: it does not decode completely.
QByteArray damagedJpeg()
{
    QByteArray px(320 * 200 * 3, Qt::Uninitialized);
    for (auto& c : px)
        c = char(QRandomGenerator::global()->bounded(256));
    auto img = vips::VImage::new_from_memory(px.data(), size_t(px.size()), 320, 200, 3, VIPS_FORMAT_UCHAR).copy();
    img.set("orientation", 6);
    const QByteArray whole = blob(img.jpegsave_buffer(vips::VImage::option()->set("Q", 90)));
    return whole.left(whole.size() * 3 / 5);
}

// A one-page Group 4 fax, 1-bit, a few hundred bytes.
QByteArray faxTiff()
{
    auto page = (vips::VImage::black(1728, 600) + 255).cast(VIPS_FORMAT_UCHAR);
    page = page.insert(vips::VImage::black(900, 60).cast(VIPS_FORMAT_UCHAR), 100, 100).copy();
    return blob(page.tiffsave_buffer(
        vips::VImage::option()->set("compression", VIPS_FOREIGN_TIFF_COMPRESSION_CCITTFAX4)->set("bitdepth", 1)));
}

QByteArray webpImage()
{
    auto img = (vips::VImage::black(120, 80, vips::VImage::option()->set("bands", 3)) + std::vector<double>{30, 120, 200})
                   .cast(VIPS_FORMAT_UCHAR);
    return blob(img.webpsave_buffer());
}

struct Part {
    QString name, type;
    QByteArray bytes;
    bool base64 = true;
};

QByteArray message(const QString& body, const std::vector<Part>& parts)
{
    QByteArray m = "From: Jean Dupont <jean@dupont.test>\r\nTo: cabinet@example.test\r\n"
                   "Cc: =?utf-8?q?L=C3=A9a_Martin?= <lea@martin.test>\r\nSubject: Pieces du dossier\r\n"
                   "Date: Mon, 14 Dec 2026 10:00:00 +0100\r\nMessage-ID: <dossier-1@dupont.test>\r\nMIME-Version: 1.0\r\n"
                   "Content-Type: multipart/mixed; boundary=\"BND\"\r\n\r\n--BND\r\n"
                   "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n" +
                   body.toUtf8() + "\r\n";
    for (const Part& p : parts) {
        m += "--BND\r\nContent-Type: " + p.type.toUtf8() + "; name=\"" + p.name.toUtf8() +
             "\"\r\nContent-Disposition: attachment; filename=\"" + p.name.toUtf8() + "\"\r\n";
        if (!p.base64) {
            m += "\r\n" + p.bytes + "\r\n";
            continue;
        }
        m += "Content-Transfer-Encoding: base64\r\n\r\n";
        const QByteArray b64 = p.bytes.toBase64();
        for (int i = 0; i < b64.size(); i += 76)
            m += b64.mid(i, 76) + "\r\n";
    }
    return m + "--BND--\r\n";
}

QString pdfText(const QString& path)
{
    QProcess p;
    p.start(QStringLiteral("pdftotext"), {path, QStringLiteral("-")});
    p.waitForFinished(60000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

QStringList strings(const QJsonValue& v)
{
    QStringList out;
    for (const QJsonValue& x : v.toArray())
        out << x.toString();
    out.sort();
    return out;
}

class CliFileTest : public test::PrivateHomeTest {
protected:
    CliRun cli(const QStringList& args)
    {
        QProcess p;
        p.start(QStringLiteral(BRIEVON_CLI_PATH), args);
        EXPECT_TRUE(p.waitForFinished(600000));
        return {p.exitCode(), p.readAllStandardOutput(), QString::fromUtf8(p.readAllStandardError())};
    }
    // A real Office file made by LibreOffice from a source file.
    QByteArray convertWithLibreOffice(const QString& source, const QString& to, const QString& outName)
    {
        QProcess p;
        p.start(QStringLiteral("soffice"), {QStringLiteral("-env:UserInstallation=file://") + tmp() + QStringLiteral("/lo_profile"),
                                            QStringLiteral("--headless"), QStringLiteral("--convert-to"), to,
                                            QStringLiteral("--outdir"), tmp() + QStringLiteral("/lo"), source});
        EXPECT_TRUE(p.waitForFinished(180000));
        return readFile(tmp() + QStringLiteral("/lo/") + outName);
    }
};

TEST_F(CliFileTest, RealMailFiledHeadlessKeepsAFaithfulRecord)
{
    QString why;
    if (!test::Dovecot::available(&why))
        GTEST_SKIP() << why.toStdString();

    const QByteArray xlsx = convertWithLibreOffice(writeFile(tmp() + "/src/tableau.csv", "Poste;Montant\nLoyer;1200\nCharges;150\n"),
                                                   "xlsx", "tableau.xlsx");
    const QByteArray doc = convertWithLibreOffice(writeFile(tmp() + "/src/lettre.txt", "Lettre de mise en demeure\n"),
                                                  "doc:MS Word 97", "lettre.doc");
    ASSERT_TRUE(xlsx.startsWith("PK")) << "LibreOffice made no xlsx";
    ASSERT_TRUE(doc.startsWith("\xD0\xCF\x11\xE0")) << "LibreOffice made no doc";
    const QByteArray fax = faxTiff();
    ASSERT_LT(fax.size(), 3000);
    const QByteArray forwarded = "From: Greffe <greffe@tribunal.test>\r\nSubject: Convocation\r\n"
                                 "Content-Type: text/plain; charset=utf-8\r\n\r\nVous etes convoque.\r\n";
    const std::vector<Part> parts{
        {"photo.jpg", "image/jpeg", damagedJpeg()},
        {"fax.tif", "image/tiff", fax},
        {"contrat.txt", "text/plain", QString::fromUtf8("Contrat de bail\n\nArticle 1 : objet.\n").toUtf8()},
        {"contrat.pdf", "application/pdf", test::makeTextPdf("Contrat signe", 1)},
        {"tableau.xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", xlsx},
        {"lettre.doc", "application/msword", doc},
        {"image.webp", "image/webp", webpImage()},
        {"Transfert.eml", "message/rfc822", forwarded, false},
    };
    const QString body = QStringLiteral("Maître,\n\nAudience : 12 mars 2026 à 14:30\nRéf : 2026/118 ; dossier DUPONT\n\nCordialement");
    test::DovecotOptions o;
    o.user = QStringLiteral("file-%1@example.test").arg(QUuid::createUuid().toString(QUuid::Id128).left(10));
    o.messages = {{"1.eml", message(body, parts)}};
    test::Dovecot server(o);
    ASSERT_TRUE(server.ok()) << server.error().toStdString();

    const QString root = home() + "/Cabinet";
    QDir().mkpath(root + "/MARTIN/Divorce");   // another client, never chosen
    core::_save_user_config(QJsonObject{{"mail_provider", "imap"},
                                        {"imap_host", "127.0.0.1"},
                                        {"imap_port", server.port()},
                                        {"imap_ssl", false},
                                        {"imap_user", server.user()},
                                        {"dossier_racine_pj", root},
                                        {"libreoffice_ok", true},
                                        {"libreoffice_path", "/usr/bin/soffice"}});
    // Under the account of this server, as the IMAP dialog stores it.
    const QString account = mail::imap_secret_account(server.user(), QStringLiteral("127.0.0.1"), server.port());
    mail::set_password(account, server.password());
    struct Forget {
        QString account;
        ~Forget() { mail::delete_password(account); }
    } forget{account};

    // The id as the mails command prints it.
    const CliRun listed = cli({"mails", "--max", "5"});
    ASSERT_EQ(listed.code, 0) << listed.err.toStdString();
    const QJsonArray mails = QJsonDocument::fromJson(listed.out).object().value("mails").toArray();
    ASSERT_EQ(mails.size(), 1);
    const QString id = mails[0].toObject().value("id").toString();
    ASSERT_FALSE(id.isEmpty());
    // The forwarded message is listed as an attachment of its own.
    QStringList listedNames;
    for (const QJsonValue& a : mails[0].toObject().value("attachments").toArray())
        listedNames << a.toObject().value("filename").toString();
    EXPECT_TRUE(listedNames.contains("Transfert.eml")) << listedNames.join(", ").toStdString();

    const CliRun r = cli({"file", id, "--client", "DUPONT", "--case", "Bail"});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    const QJsonObject j = QJsonDocument::fromJson(r.out).object();
    const QString dossier = root + "/DUPONT/Bail";
    EXPECT_EQ(j.value("case_folder").toString(), dossier);
    const QStringList origNames{"Transfert.eml", "contrat.pdf", "contrat.txt", "fax.tif",
                                "image.webp",    "lettre.doc",  "photo.jpg",   "tableau.xlsx"};
    EXPECT_EQ(strings(j.value("orig")), origNames);
    EXPECT_TRUE(strings(j.value("already_present")).isEmpty());
    EXPECT_EQ(strings(j.value("mail_source")), QStringList{"mail.pdf"});
    EXPECT_TRUE(strings(j.value("errors")).isEmpty()) << r.out.toStdString();

    // ORIG holds the bytes as they were sent, the damaged photo and the fax included.
    EXPECT_EQ(QDir(dossier + "/ORIG").entryList(QDir::Files, QDir::Name), origNames);
    for (const Part& p : parts)
        EXPECT_TRUE(readFile(dossier + "/ORIG/" + p.name) == p.bytes) << p.name.toStdString();
    EXPECT_EQ(QFileInfo(dossier + "/ORIG/fax.tif").size(), fax.size());

    // A PDF per convertible file, both contracts among them.
    const QStringList pdfNames{"contrat.pdf", "contrat_2.pdf", "fax.pdf", "image.pdf", "lettre.pdf", "photo.pdf", "tableau.pdf"};
    EXPECT_EQ(QDir(dossier + "/PDF").entryList(QDir::Files, QDir::Name), pdfNames);
    EXPECT_EQ(strings(j.value("pdf")), pdfNames);
    EXPECT_TRUE(pdfText(dossier + "/PDF/contrat.pdf").contains("Article 1 : objet."));
    EXPECT_TRUE(pdfText(dossier + "/PDF/contrat_2.pdf").contains("Contrat signe"));
    EXPECT_TRUE(pdfText(dossier + "/PDF/tableau.pdf").contains("Loyer"));
    EXPECT_TRUE(pdfText(dossier + "/PDF/lettre.pdf").contains("mise en demeure"));

    // The mail text page keeps every line of the letter and names its recipients.
    const QString page = pdfText(dossier + "/mail_source/mail.pdf");
    for (const char* line : {"Audience : 12 mars 2026 à 14:30", "Réf : 2026/118 ; dossier DUPONT", "Cordialement",
                             "De: Jean Dupont <jean@dupont.test>", "Objet: Pieces du dossier", "- contrat.txt",
                             "À: cabinet@example.test", "Cc: Léa Martin <lea@martin.test>"})
        EXPECT_TRUE(page.contains(QString::fromUtf8(line))) << line << "\n" << page.toStdString();

    // Step 5 ran to its end: an OCR text and PDF for the PDFs with text.
    const QStringList ocr = strings(j.value("ocr"));
    EXPECT_TRUE(ocr.contains("contrat_OCR.pdf")) << ocr.join(", ").toStdString();
    EXPECT_TRUE(QFileInfo::exists(dossier + "/OCR/contrat_OCR.txt"));

    // Marked filed like the window does.
    const QJsonArray marks = core::_load_user_config().value("pj_ranged_ids").toArray();
    EXPECT_EQ(marks.size(), 1);

    // Filing again adds no identical copy.
    const CliRun again = cli({"file", id, "--client", "DUPONT", "--case", "Bail", "--no-ocr", "--no-mail-text"});
    ASSERT_EQ(again.code, 0) << again.err.toStdString();
    const QJsonObject j2 = QJsonDocument::fromJson(again.out).object();
    EXPECT_TRUE(strings(j2.value("orig")).isEmpty());
    EXPECT_EQ(strings(j2.value("already_present")), origNames);
    EXPECT_EQ(QDir(dossier + "/ORIG").entryList(QDir::Files, QDir::Name), origNames);
    EXPECT_EQ(QDir(dossier + "/PDF").entryList(QDir::Files, QDir::Name), pdfNames);

    // Named attachments only, into a new case; an attachment the mail does not carry files nothing.
    const CliRun one = cli({"file", id, "--client", "DUPONT", "--case", "Bail/2027", "--attachment", "contrat.txt", "--no-ocr"});
    ASSERT_EQ(one.code, 0) << one.err.toStdString();
    const QJsonObject j3 = QJsonDocument::fromJson(one.out).object();
    EXPECT_EQ(j3.value("case_folder").toString(), root + "/DUPONT/Bail_2027");
    EXPECT_EQ(strings(j3.value("orig")), QStringList{"contrat.txt"});
    EXPECT_EQ(strings(j3.value("pdf")), QStringList{"contrat.pdf"});
    EXPECT_EQ(strings(j3.value("mail_source")), QStringList{"mail.pdf"});
    const CliRun missing = cli({"file", id, "--client", "DUPONT", "--case", "Autre", "--attachment", "absent.pdf"});
    EXPECT_EQ(missing.code, 1);
    EXPECT_TRUE(missing.err.contains("Pièce jointe introuvable dans ce mail : absent.pdf")) << missing.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(root + "/DUPONT/Autre"));
    const CliRun unknownId = cli({"file", "nope", "--client", "DUPONT", "--case", "Bail"});
    EXPECT_EQ(unknownId.code, 1);
    EXPECT_TRUE(unknownId.err.contains("Mail introuvable : nope")) << unknownId.err.toStdString();
    EXPECT_FALSE(server.anySeen());
}

TEST_F(CliFileTest, RefusalsAndUsage)
{
    EXPECT_EQ(cli({"file"}).code, 2);
    EXPECT_EQ(cli({"file", "x", "--client", "DUPONT"}).code, 2);
    core::_save_user_config(QJsonObject{{"mail_provider", "imap"}});
    const CliRun noRoot = cli({"file", "x", "--client", "DUPONT", "--case", "Bail"});
    EXPECT_EQ(noRoot.code, 1);
    EXPECT_TRUE(noRoot.err.contains("Choisis d'abord le dossier principal du cabinet")) << noRoot.err.toStdString();
    const CliRun placeholder = cli({"file", "x", "--client", "Inconnu", "--case", "Bail", "--root", home()});
    EXPECT_EQ(placeholder.code, 1);
    EXPECT_TRUE(placeholder.err.contains("Nom de client/dossier invalide")) << placeholder.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(home() + "/Inconnu"));
}

}  // namespace
