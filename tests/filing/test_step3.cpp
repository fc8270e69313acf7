#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProgressDialog>
#include <QPushButton>
#include <QRegularExpression>
#include <QThread>
#include <QTimer>
#include <QStringEncoder>
#include <gtest/gtest.h>
#include <hpdf.h>

#include <algorithm>
#include <cmath>
#include <zip.h>

#include "core/app_state.h"
#include "core/errors.h"
#include "engines/pdf_writer.h"
#include "engines/rgb_image.h"
#include "filing/classification_dialog.h"
#include "filing/clients_map.h"
#include "filing/content_kind.h"
#include "filing/step3.h"
#include "mail/mail_record.h"
#include "filing/case_folder_fixture.h"
#include "support/fixtures.h"
#include "support/office_fixtures.h"
#include "support/scripted_dialogs.h"

using namespace brv;
using mail::AttachmentRecord;
using mail::MailRecord;

namespace {

QByteArray zipOf(const QString& dir, const QStringList& members)
{
    const QString path = dir + QStringLiteral("/z.zip");
    QFile::remove(path);
    int err = 0;
    zip_t* za = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    EXPECT_NE(za, nullptr);
    static const char content[] = "x";
    for (const QString& m : members) {
        zip_source_t* s = zip_source_buffer(za, content, 1, 0);
        zip_file_add(za, m.toUtf8().constData(), s, ZIP_FL_ENC_UTF_8);
    }
    zip_close(za);
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

// A ZIP of named members with their contents.
QByteArray zipWith(const QString& dir, const std::vector<std::pair<const char*, QByteArray>>& members)
{
    const QString path = dir + QStringLiteral("/zc.zip");
    QFile::remove(path);
    int err = 0;
    zip_t* za = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    EXPECT_NE(za, nullptr);
    for (const auto& [name, content] : members) {
        zip_source_t* s = zip_source_buffer(za, content.constData(), zip_uint64_t(content.size()), 0);
        zip_file_add(za, name, s, ZIP_FL_ENC_UTF_8);
    }
    zip_close(za);
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

QByteArray jpegBytes()
{
    engines::RgbImage img;
    img.width = 16;
    img.height = 8;
    img.pixels = QByteArray(16 * 8 * 3, char(120));
    return engines::encode_jpeg(img, 80);
}

QByteArray pngBytes()
{
    engines::RgbImage img;
    img.width = 8;
    img.height = 8;
    img.pixels = QByteArray(8 * 8 * 3, char(40));
    return engines::encode_png(img);
}

using test::att;

QString pdfText(const QString& path)
{
    QProcess p;
    p.start(QStringLiteral("pdftotext"), {path, QStringLiteral("-")});
    p.waitForFinished(-1);
    return QString::fromUtf8(p.readAllStandardOutput());
}

class Step3Test : public test::CaseFolderTest {};

TEST_F(Step3Test, ContentKindTable)
{
    const QString dir = tmp();
    const QByteArray heicBox("\0\0\0\x18" "ftyp", 8);
    const QByteArray ole2("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1rest", 12);
    auto odf = [&](const char* mimetype) { return zipWith(dir, {{"mimetype", mimetype}, {"content.xml", "<x/>"}}); };
    using K = filing::Kind;
    struct Case {
        const char* what;
        QByteArray bytes;
        QString mime;
        K kind;
        QString ext;
        QString name = {};
    } cases[] = {
        {"pdf", "%PDF-1.7\n...", {}, K::Pdf, "pdf"},
        {"png", pngBytes(), {}, K::Image, "png"},
        {"jpeg", jpegBytes(), "application/pdf", K::Image, "jpg"},
        {"tiff II", QByteArray("II*\0rest", 8), {}, K::Image, "tif"},
        {"tiff MM", QByteArray("MM\0*rest", 8), {}, K::Image, "tif"},
        {"gif87", "GIF87a....", {}, K::Image, "gif"},
        {"gif89", "GIF89a....", {}, K::Image, "gif"},
        {"bmp", "BM....", {}, K::Image, "bmp"},
        {"heic", heicBox + "heic", {}, K::Image, "heic"},
        {"heix", heicBox + "heix", {}, K::Image, "heic"},
        {"hevc", heicBox + "hevc", {}, K::Image, "heic"},
        {"hevx", heicBox + "hevx", {}, K::Image, "heic"},
        {"heif", heicBox + "heif", {}, K::Image, "heic"},
        {"mif1", heicBox + "mif1", {}, K::Image, "heic"},
        {"msf1", heicBox + "msf1", {}, K::Image, "heic"},
        {"mp4 brand", heicBox + "isom", {}, K::Bin, "bin"},
        {"11-byte ftyp", heicBox + "hei", {}, K::Bin, "bin"},
        {"heic hint", "whatever", " Image/HEIF ", K::Image, "heic"},
        {"webp", QByteArray("RIFF\x10\0\0\0WEBPVP8 ", 16), {}, K::Image, "webp"},
        {"riff wave", QByteArray("RIFF\x10\0\0\0WAVEfmt ", 16), {}, K::Bin, "bin"},
        {"rtf", "{\\rtf1\\ansi ...}", {}, K::Rtf, "rtf"},
        {"docx upper case", zipOf(dir, {"[Content_Types].xml", "WORD/DOCUMENT.XML"}), {}, K::Docx, "docx"},
        {"xlsx", zipOf(dir, {"[Content_Types].xml", "xl/workbook.xml", "xl/worksheets/sheet1.xml"}), {}, K::Xlsx, "xlsx"},
        {"pptx", zipOf(dir, {"[Content_Types].xml", "ppt/presentation.xml"}), {}, K::Pptx, "pptx"},
        {"odt", odf("application/vnd.oasis.opendocument.text"), {}, K::Odt, "odt"},
        {"ods", odf("application/vnd.oasis.opendocument.spreadsheet"), {}, K::Ods, "ods"},
        {"odp", odf("application/vnd.oasis.opendocument.presentation"), {}, K::Odp, "odp"},
        {"odg", odf("application/vnd.oasis.opendocument.graphics"), {}, K::Odg, "odg"},
        {"odf without known mimetype", zipOf(dir, {"mimetype", "content.xml", "styles.xml"}), {}, K::Odt, "odt"},
        {"content.xml only", zipOf(dir, {"content.xml"}), {}, K::Zip, "zip"},
        {"plain zip", zipOf(dir, {"a.txt", "b/c.csv"}), {}, K::Zip, "zip"},
        {"zip with an xl folder only", zipOf(dir, {"xl/notes.txt"}), {}, K::Zip, "zip"},
        {"damaged zip", QByteArray("PK\x03\x04garbage-not-a-zip", 22), {}, K::Zip, "zip"},
        {"csv hint", "a;b;c\n", "text/csv", K::Csv, "csv"},
        {"html hint", "<html></html>", "text/html", K::Html, "html"},
        {"text hint", "a b c\n", "text/plain", K::Txt, "txt"},
        {"forwarded message", "From: a@b.fr\r\nSubject: x\r\n\r\nTexte", "message/rfc822", K::Eml, "eml"},
        {"doc", ole2, "application/msword", K::Doc, "doc", "lettre.doc"},
        {"xls", ole2, {}, K::Xls, "xls", "COMPTES.XLS"},
        {"ppt", ole2, {}, K::Ppt, "ppt", "plaidoirie.ppt"},
        {"ole2 without a known extension", ole2, {}, K::Doc, "doc", "piece.bin"},
        {"ole2 without a name", ole2, {}, K::Doc, "doc"},
        {"empty", "", {}, K::Bin, "bin"},
        {"text without a type", "Contrat de bail\nArticle 1", {}, K::Txt, "txt", "contrat.txt"},
        {"csv without a type", "a;b\n1;2\n", {}, K::Csv, "csv", "Comptes.CSV"},
        {"html without a type", "<p>x</p>", {}, K::Html, "html", "page.htm"},
        {"text named like a pdf", "just words", {}, K::Txt, "txt", "faux.pdf"},
        {"binary without a type", QByteArray("\x01\x02\x03" "data", 7), {}, K::Bin, "bin", "x.txt"},
        {"text with another declared type", "words", "application/octet-stream", K::Bin, "bin", "a.txt"},
        // OLE2 files told by their directory, whatever their declared name.
        {"word by its stream", test::oleBytes({{"WordDocument", QByteArray(64, 'w')}}), {}, K::Doc, "doc", "scan.bin"},
        {"excel by its stream", test::oleBytes({{"Workbook", QByteArray(64, 'x')}}), {}, K::Xls, "xls", "lettre.doc"},
        {"excel 5 stream", test::oleBytes({{"Book", QByteArray(64, 'x')}}), {}, K::Xls, "xls"},
        {"powerpoint by its stream", test::oleBytes({{"PowerPoint Document", QByteArray(64, 'p')}}), {}, K::Ppt, "ppt", "a.xls"},
        {"outlook message", test::msgBytes("Objet", "Corps", {}), {}, K::Msg, "msg", "message.doc"},
        {"protected xlsx", test::protectedOoxmlBytes(), {}, K::Xlsx, "xlsx", "budget.xlsx"},
        {"protected docx", test::protectedOoxmlBytes(), {}, K::Docx, "docx", "Contrat.DOCX"},
        {"protected named like a pdf", test::protectedOoxmlBytes(), {}, K::Bin, "bin", "scan.pdf"},
        {"another application's compound file", test::oleBytes({{"Contents", QByteArray(64, 'c')}}), {}, K::Bin, "bin", "x.doc"},
        {"winmail.dat", QByteArray("\x78\x9F\x3E\x22\x01\x00", 6), {}, K::Bin, "dat", "winmail.dat"},
        {"winmail.dat by its type", "damaged", "application/ms-tnef", K::Bin, "dat", "winmail.dat"},
    };
    for (const auto& c : cases) {
        const auto k = filing::_detect_from_bytes(c.bytes, c.mime, c.name);
        EXPECT_EQ(filing::kindName(k.kind), filing::kindName(c.kind)) << c.what;
        EXPECT_EQ(k.ext, c.ext) << c.what;
    }
}

// What no converter opens without its password, and what an Outlook message carries.
TEST_F(Step3Test, ProtectedOfficeFilesAndOutlookAttachments)
{
    // Word's FIB says fEncrypted (bit 0 of byte 11); Excel's stream has a FILEPASS record.
    QByteArray fib(64, '\0');
    fib[11] = char(0x01);
    QByteArray filepass("\x09\x08\x04\x00xxxx\x2F\x00\x02\x00yy", 14);
    const struct {
        const char* what;
        QByteArray bytes;
        bool locked;
    } cases[] = {
        {"protected ooxml", test::protectedOoxmlBytes(), true},
        {"encrypted word", test::oleBytes({{"WordDocument", fib}}), true},
        {"plain word", test::oleBytes({{"WordDocument", QByteArray(64, '\0')}}), false},
        {"encrypted excel", test::oleBytes({{"Workbook", filepass}}), true},
        {"plain excel", test::oleBytes({{"Workbook", QByteArray("\x09\x08\x02\x00xx", 6)}}), false},
        {"encrypted powerpoint", test::oleBytes({{"PowerPoint Document", "p"}, {"EncryptedSummary", "s"}}), true},
        {"a docx", test::docxBytes("x"), false},
        {"not ole2", "%PDF-1.4", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(filing::is_password_protected(c.bytes), c.locked) << c.what;
    const QByteArray msg = test::msgBytes("Objet", "Corps", {{"annexe.pdf", "%PDF-1.4"}, {"Tableau é.xlsx", "PK"}});
    EXPECT_EQ(filing::msg_attachment_names(msg), (QStringList{"annexe.pdf", "Tableau é.xlsx"}));
    EXPECT_TRUE(filing::msg_attachment_names(test::docxBytes("x")).isEmpty());
}

TEST_F(Step3Test, NameCleaningTable)
{
    struct Case {
        QString name, clean, base3;
    } cases[] = {
        {"Facture mars.PDF", "Facture mars.PDF", "Facture mars"},
        {"dossier/sous/Relevé n°12 (copie).txt", "Relevé n_12 (copie).txt", "Relevé n_12 (copie)"},
        {"C:\\Users\\x\\scan [1].jpg", "scan [1].jpg", "scan [1]"},
        {"  ..  ", "", "pj_03"},
        {".", "", "pj_03"},
        {"", "", "pj_03"},
        {"quoi?", "", "pj_03"},
        {"../../etc/passwd", "passwd", "passwd"},
        {"__.notes._", "notes", "notes"},
        {"été*2026:bilan.xlsx", "été_2026_bilan.xlsx", "été_2026_bilan"},
        {"..pdf", "pdf", "pdf"},
        {"   ._ ", "", "pj_03"},
        {"Ωμέγα.doc", "Ωμέγα.doc", "Ωμέγα"},
        // Windows device names, whatever the extension or the letter case.
        {"CON", "CON", "CON_"},
        {"NUL.txt", "NUL.txt", "NUL_"},
        {"com1.PDF", "com1.PDF", "com1_"},
        {"Lpt3.docx", "Lpt3.docx", "Lpt3_"},
        {"COM10.pdf", "COM10.pdf", "COM10"},
        {"CONTRAT.pdf", "CONTRAT.pdf", "CONTRAT"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(filing::_sanitize_name(c.name), c.clean) << c.name.toStdString();
        EXPECT_EQ(filing::attachment_base_name(c.name, 3), c.base3) << c.name.toStdString();
    }
    const QString withNul = QString("a") + QChar(0) + "b.pdf";
    EXPECT_EQ(filing::_sanitize_name(withNul), "ab.pdf");
    EXPECT_EQ(filing::attachment_base_name({}, 100), "pj_100");
    EXPECT_EQ(filing::attachment_base_name({}, 1), "pj_01");
}

TEST_F(Step3Test, StopsWithoutMainFolder)
{
    test::ScriptedDialogs dialogs;
    core::appState().dossier_racine_pj.clear();
    const auto r = filing::etape3_copie_pj(mailWith({att("a.pdf", "%PDF-1")}), {att("a.pdf", "%PDF-1")}, true);
    EXPECT_TRUE(r.stopped());
    EXPECT_TRUE(r.names.isEmpty());
    ASSERT_EQ(dialogs.calls().size(), 1u);
    EXPECT_EQ(dialogs.calls()[0].kind, "info");
    EXPECT_EQ(dialogs.calls()[0].title, "Étape 3");
    EXPECT_EQ(dialogs.calls()[0].text,
              "Choisis d'abord le dossier principal du cabinet (bouton « Dossier principal cabinet »).");
}

TEST_F(Step3Test, StopsWhenTheCaseIsNotSettled)
{
    test::ScriptedDialogs dialogs;
    dialogs.answerExec([](QDialog* d) {
        d->reject();
        return d->result();
    });
    const auto r = filing::etape3_copie_pj(mailWith({}), {att("a.pdf", "%PDF-1")}, true);
    EXPECT_TRUE(r.stopped());
    const auto infos = dialogs.callsOf("info");
    ASSERT_EQ(infos.size(), 2u);
    EXPECT_EQ(infos[0].title, "Dossier client");
    EXPECT_EQ(infos[1].title, "Étape 3");
    EXPECT_EQ(infos[1].text, "Référence dossier requise. Opération annulée.");
    EXPECT_FALSE(QDir(caseDir() + "/ORIG").exists());
}

TEST_F(Step3Test, StoresUnderCleanNamesWithContentExtensions)
{
    const std::vector<AttachmentRecord> atts{
        att("Facture mars.PDF", "%PDF-1.4 facture"),
        att("photo.pdf", jpegBytes()),
        att("", pngBytes()),
        att("tableau?", "%PDF-1.4 x"),
        att("dossier/Relevé n°12 (copie).txt", "Solde : 12 €", "text/plain"),
        att("..", "{\\rtf1 x}"),
        att("vide.pdf", std::nullopt),
        att("../../../evil.pdf", "%PDF-1.4 evil"),
    };
    test::ScriptedDialogs dialogs;
    classifyTo(dialogs);
    const auto r = filing::etape3_copie_pj(mailWith(atts), atts, false);
    ASSERT_FALSE(r.stopped());
    EXPECT_EQ(r.dossier, caseDir());
    EXPECT_EQ(r.names, QStringList({"Facture mars.pdf", "photo.jpg", "pj_03.png", "pj_04.pdf",
                                    "Relevé n_12 (copie).txt", "pj_06.rtf", "evil.pdf"}));
    EXPECT_TRUE(dialogs.callsOf("warning").empty());
    EXPECT_TRUE(QDir(caseDir() + "/PDF").exists());
    EXPECT_FALSE(QDir(caseDir() + "/mail_source").exists());
    EXPECT_EQ(readFile(caseDir() + "/ORIG/Facture mars.pdf"), QByteArray("%PDF-1.4 facture"));
    EXPECT_FALSE(QFile::exists(root_ + "/evil.pdf"));
    // The JPEG went through orientation normalisation and is still a JPEG of the same size.
    EXPECT_EQ(engines::load_rgb_image(caseDir() + "/ORIG/photo.jpg").width, 16);

    // Filed again: second copies, nothing replaced.
    test::ScriptedDialogs again;
    classifyTo(again);
    const std::vector<AttachmentRecord> one{att("Facture mars.PDF", "%PDF-1.4 seconde")};
    const auto r2 = filing::etape3_copie_pj(mailWith(one), one, false);
    EXPECT_EQ(r2.names, QStringList({"Facture mars_2.pdf"}));
    EXPECT_EQ(readFile(caseDir() + "/ORIG/Facture mars.pdf"), QByteArray("%PDF-1.4 facture"));
    EXPECT_EQ(readFile(caseDir() + "/ORIG/Facture mars_2.pdf"), QByteArray("%PDF-1.4 seconde"));
}

TEST_F(Step3Test, DownloadsAndFailures)
{
    QStringList asked;
    mail::set_mail_source({.downloadAttachment = [&](const QString& msg, const QString& id) -> QByteArray {
        asked << msg + "/" + id;
        if (id == "boom")
            throw core::UserError(QStringLiteral("Téléchargement refusé."));
        if (id == "empty")
            return {};
        return "%PDF-1.4 " + id.toUtf8();
    }});
    auto other = std::make_shared<MailRecord>();
    other->id = QStringLiteral("gm-7");
    AttachmentRecord fromOther = att("autre.pdf", std::nullopt);
    fromOther.attachmentId = QStringLiteral("A2");
    fromOther._source_mail = other;
    AttachmentRecord own = att("own.pdf", QByteArray());
    own.attachmentId = QStringLiteral("A1");
    AttachmentRecord boom = att("boom.pdf", std::nullopt);
    boom.attachmentId = QStringLiteral("boom");
    AttachmentRecord empty = att("empty.pdf", std::nullopt);
    empty.attachmentId = QStringLiteral("empty");
    const std::vector<AttachmentRecord> atts{own, boom, fromOther, empty};

    test::ScriptedDialogs dialogs;
    classifyTo(dialogs);
    const auto r = filing::etape3_copie_pj(mailWith({}, "gm-1"), atts, false);
    EXPECT_EQ(r.names, QStringList({"own.pdf", "autre.pdf"}));
    EXPECT_EQ(asked, QStringList({"gm-1/A1", "gm-1/boom", "gm-7/A2", "gm-1/empty"}));
    const auto w = dialogs.callsOf("warning");
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(w[0].title, "Étape 3");
    EXPECT_EQ(w[0].text, "PJ #2 ignorée (erreur) : Téléchargement refusé.");
}

// While an attachment is downloaded, the busy dialog names it with its position.
TEST_F(Step3Test, DownloadProgressNamesTheAttachment)
{
    mail::set_mail_source({.downloadAttachment = [](const QString&, const QString& id) -> QByteArray {
        QThread::msleep(400);
        return "%PDF-1.4 " + id.toUtf8();
    }});
    AttachmentRecord first = att("bail.pdf", std::nullopt);
    first.attachmentId = QStringLiteral("A1");
    AttachmentRecord second = att("annexe.pdf", QByteArray("%PDF-1.4 annexe"));

    QStringList labels;
    QTimer::singleShot(150, [&] {
        for (QWidget* w : QApplication::allWidgets())
            if (auto* p = qobject_cast<QProgressDialog*>(w))
                labels << p->labelText();
    });
    test::ScriptedDialogs dialogs;
    classifyTo(dialogs);
    const auto r = filing::etape3_copie_pj(mailWith({}, "gm-1"), {first, second}, false);
    EXPECT_EQ(r.names, QStringList({"bail.pdf", "annexe.pdf"}));
    EXPECT_EQ(labels, QStringList{QStringLiteral("Téléchargement de la pièce jointe 1 / 2 : bail.pdf…")});
}

// A filing of a case that another filing (another window, a command) is writing waits for
// it behind a busy dialog, then goes on; "Annuler" there stops it before anything is written.
TEST_F(Step3Test, AnotherFilingOfTheCaseIsWaitedFor)
{
    const QString lock = caseDir() + "/.rangement_en_cours.lock";
    for (const bool cancel : {false, true}) {
        const std::vector<AttachmentRecord> atts{att(cancel ? "avenant.pdf" : "bail.pdf", cancel ? "%PDF-1.4 av" : "%PDF-1.4 bail")};
        QProcess other;
        other.start("flock", {"-n", lock, "sh", "-c", cancel ? "echo pris; sleep 30" : "echo pris; sleep 1.2"});
        ASSERT_TRUE(other.waitForReadyRead(10000));
        QStringList labels;
        QTimer::singleShot(500, [&] {
            for (QWidget* w : QApplication::allWidgets()) {
                if (auto* p = qobject_cast<QProgressDialog*>(w)) {
                    labels << p->labelText();
                    if (cancel)
                        for (auto* b : p->findChildren<QPushButton*>())
                            if (b->text() == QStringLiteral("Annuler"))
                                b->click();
                }
            }
        });
        test::ScriptedDialogs dialogs;
        classifyTo(dialogs);
        const QStringList before = orig();
        QElapsedTimer clock;
        clock.start();
        const auto r = filing::etape3_copie_pj(mailWith(atts), atts, false);
        ASSERT_EQ(labels.size(), 1) << cancel;
        EXPECT_TRUE(labels[0].startsWith("Un autre rangement est en cours dans ce dossier :\n" + caseDir())) << labels[0].toStdString();
        if (cancel) {
            EXPECT_TRUE(r.stopped());
            EXPECT_EQ(dialogs.callsOf("info").back().text, "Rangement annulé : un autre rangement de ce dossier est toujours en cours.");
            EXPECT_EQ(orig(), before);
            other.kill();
            other.waitForFinished();
        } else {
            EXPECT_GE(clock.elapsed(), 900);
            EXPECT_EQ(r.names, QStringList{"bail.pdf"});
            EXPECT_TRUE(r.caseLock);
            other.waitForFinished();
        }
    }
}

TEST_F(Step3Test, NothingStoredStops)
{
    test::ScriptedDialogs dialogs;
    classifyTo(dialogs);
    const std::vector<AttachmentRecord> atts{att("a.pdf", std::nullopt), att("b.pdf", std::nullopt)};
    const auto r = filing::etape3_copie_pj(mailWith({}), atts, false);
    EXPECT_TRUE(r.stopped());
    const auto infos = dialogs.callsOf("info");
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_EQ(infos[0].text,
              "Aucune PJ n'a pu être copiée.\n\nCause probable : PJ sans données (data) et sans attachmentId.");
    EXPECT_TRUE(QDir(caseDir() + "/ORIG").exists());  // folders stay
}

// An empty file is filed as the empty original it is (its declared extension kept, no
// content to say otherwise), and said; a download that brings nothing is an empty file
// only when the mailbox said it was one.
TEST_F(Step3Test, EmptyAttachmentIsStoredEmptyWithANote)
{
    mail::set_mail_source({.downloadAttachment = [](const QString&, const QString&) { return QByteArray(); }});
    AttachmentRecord zero = att("zero.docx", std::nullopt);
    zero.attachmentId = QStringLiteral("z");
    zero.size = 0;
    AttachmentRecord lost = att("perdu.pdf", std::nullopt);
    lost.attachmentId = QStringLiteral("p");
    lost.size = 52000;
    const std::vector<AttachmentRecord> atts{att("vide.pdf", QByteArray()), zero, lost, att("vide.pdf", QByteArray())};
    test::ScriptedDialogs dialogs;
    classifyTo(dialogs);
    const auto r = filing::etape3_copie_pj(mailWith(atts, "gm-7"), atts, false);
    ASSERT_FALSE(r.stopped());
    EXPECT_EQ(r.names, QStringList({"vide.pdf", "zero.docx"}));
    EXPECT_TRUE(r.alreadyPresent.isEmpty());   // the same empty file twice in the mail: once
    EXPECT_EQ(r.inOrig, QStringList({"vide.pdf", "zero.docx"}));
    EXPECT_EQ(QFileInfo(caseDir() + "/ORIG/vide.pdf").size(), 0);
    EXPECT_EQ(r.notes.size(), 2);
    EXPECT_EQ(r.notes[0], "PJ #1 (vide.pdf) : fichier vide (0 octet), enregistré tel quel dans ORIG sous vide.pdf");
    EXPECT_EQ(r.failures, QStringList{"PJ #3 (perdu.pdf) : aucune donnée"});
    EXPECT_FALSE(r.complete());
}

// The case's record holds each received file once: an identical attachment filed again is
// named among the files already there; a different file of the same name gets "_2".
TEST_F(Step3Test, IdenticalAttachmentsAreNotCopiedAgain)
{
    const QByteArray photo = jpegBytes();
    std::vector<AttachmentRecord> atts{att("bail.pdf", "%PDF-1.4 bail"), att("scan.pdf", photo), att("copie.pdf", "%PDF-1.4 bail")};
    test::ScriptedDialogs dialogs;
    classifyTo(dialogs);
    const auto r = filing::etape3_copie_pj(mailWith(atts), atts, false);
    EXPECT_EQ(r.names, QStringList({"bail.pdf", "scan.jpg"}));   // the third is the first again
    EXPECT_TRUE(r.alreadyPresent.isEmpty());
    EXPECT_EQ(r.inOrig, QStringList({"bail.pdf", "scan.jpg"}));
    EXPECT_TRUE(r.complete());

    test::ScriptedDialogs again;
    classifyTo(again);
    atts.push_back(att("bail.pdf", "%PDF-1.4 bail, autre version"));
    const auto r2 = filing::etape3_copie_pj(mailWith(atts), atts, false);
    EXPECT_EQ(r2.names, QStringList({"bail_2.pdf"}));
    EXPECT_EQ(r2.alreadyPresent, QStringList({"bail.pdf", "scan.jpg"}));
    EXPECT_EQ(r2.inOrig, QStringList({"bail.pdf", "scan.jpg", "bail_2.pdf"}));
    EXPECT_EQ(orig(), QStringList({"bail.pdf", "bail_2.pdf", "scan.jpg"}));
    EXPECT_TRUE(r2.complete());
    EXPECT_TRUE(again.callsOf("warning").empty());
}

// What does not reach the case folder is told, and the filing is not complete.
TEST_F(Step3Test, MissingDataAndUnwritableMailTextAreReported)
{
    writeFile(caseDir() + "/mail_source", "a file where the mail_source folder should be");
    const std::vector<AttachmentRecord> atts{att("a.pdf", "%PDF-1.4 a"), att("vide.pdf", std::nullopt)};
    test::ScriptedDialogs dialogs;
    classifyTo(dialogs);
    const auto r = filing::etape3_copie_pj(mailWith(atts), atts, true);
    ASSERT_FALSE(r.stopped());
    EXPECT_EQ(r.names, QStringList({"a.pdf"}));
    EXPECT_EQ(r.notStored, 1);
    EXPECT_TRUE(r.mailTextFailed);
    EXPECT_TRUE(r.mailPdf.isEmpty());
    ASSERT_EQ(r.failures.size(), 2);
    EXPECT_TRUE(r.failures[0].startsWith("mail.pdf : impossible de créer le dossier " + caseDir() + "/mail_source"))
        << r.failures[0].toStdString();
    EXPECT_EQ(r.failures[1], "PJ #2 (vide.pdf) : aucune donnée");
    EXPECT_FALSE(r.complete());
}

TEST_F(Step3Test, WinmailDatIsKeptAsReceivedAndADamagedOneIsReported)
{
    // A winmail.dat read whole: its file is an attachment, the winmail.dat goes to mail_source.
    const QByteArray tnef = QByteArray("\x78\x9F\x3E\x22\x01\x00", 6) + "rest of the stream";
    MailRecord m = mailWith({att("contrat.pdf", "%PDF-1.4 contrat")});
    m.containers.push_back(att("winmail.dat", tnef, "application/ms-tnef"));
    test::ScriptedDialogs dialogs;
    classifyTo(dialogs);
    const auto r = filing::etape3_copie_pj(m, m.attachments, true);
    ASSERT_TRUE(r.complete()) << r.failures.join("; ").toStdString();
    EXPECT_EQ(orig(), QStringList{"contrat.pdf"});
    EXPECT_EQ(QDir(caseDir() + "/mail_source").entryList(QDir::Files, QDir::Name), QStringList({"mail.pdf", "winmail.dat"}));
    EXPECT_EQ(r.mailContainers, QStringList{caseDir() + "/mail_source/winmail.dat"});
    EXPECT_EQ(readFile(caseDir() + "/mail_source/winmail.dat"), tnef);
    // Filed again: no second copy of the same winmail.dat.
    classifyTo(dialogs);
    const auto again = filing::etape3_copie_pj(m, m.attachments, true);
    EXPECT_EQ(again.mailContainers, QStringList{caseDir() + "/mail_source/winmail.dat"});
    EXPECT_FALSE(QFileInfo::exists(caseDir() + "/mail_source/winmail_2.dat"));

    // A damaged one, ticked: in ORIG as received, named in the failures, the filing incomplete.
    AttachmentRecord damaged = att("winmail.dat", tnef.left(9));
    damaged.unreadable = QStringLiteral("données tronquées à l'octet 6");
    const MailRecord d = mailWith({damaged});
    classifyTo(dialogs);
    const auto r2 = filing::etape3_copie_pj(d, d.attachments, false);
    ASSERT_FALSE(r2.stopped());
    EXPECT_TRUE(orig().contains("winmail.dat")) << orig().join(", ").toStdString();
    EXPECT_EQ(readFile(caseDir() + "/ORIG/winmail.dat"), tnef.left(9));
    EXPECT_EQ(r2.failures, QStringList{QString::fromUtf8("winmail.dat illisible : données tronquées à l'octet 6")});
    EXPECT_EQ(r2.unreadable, 1);
    EXPECT_FALSE(r2.complete());
    // Already there the next time: still reported.
    classifyTo(dialogs);
    const auto r3 = filing::etape3_copie_pj(d, d.attachments, false);
    EXPECT_EQ(r3.alreadyPresent, QStringList{"winmail.dat"});
    EXPECT_FALSE(r3.complete());
}

TEST_F(Step3Test, MissingMailIdStopsAfterTheFolders)
{
    test::ScriptedDialogs dialogs;
    classifyTo(dialogs);
    const std::vector<AttachmentRecord> atts{att("a.pdf", "%PDF-1")};
    const auto r = filing::etape3_copie_pj(mailWith(atts, QString()), atts, true);
    EXPECT_TRUE(r.stopped());
    const auto errors = dialogs.callsOf("error");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].text, "ID du mail introuvable.");
    EXPECT_TRUE(QDir(caseDir() + "/ORIG").exists());
    EXPECT_FALSE(QDir(caseDir() + "/mail_source").exists());
}

TEST_F(Step3Test, CaseFolderThatCannotBeCreated)
{
    writeFile(root_ + "/MARTIN", "a file where the client folder should be");
    test::ScriptedDialogs dialogs;
    classifyTo(dialogs, "MARTIN", "");
    const std::vector<AttachmentRecord> atts{att("a.pdf", "%PDF-1")};
    const auto r = filing::etape3_copie_pj(mailWith(atts), atts, true);
    EXPECT_TRUE(r.stopped());
    const auto errors = dialogs.callsOf("error");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].title, "Étape 3");
    EXPECT_TRUE(errors[0].text.startsWith("Impossible de créer le dossier :\n" + root_ + "/MARTIN\n\n"))
        << errors[0].text.toStdString();
}

TEST_F(Step3Test, MailWithoutAttachmentsWritesOnlyTheTextPage)
{
    test::ScriptedDialogs dialogs;
    classifyTo(dialogs);
    MailRecord m = mailWith({});
    m.extra.insert("to", "  ");
    const auto r = filing::etape3_copie_pj(m, {}, true);
    ASSERT_FALSE(r.stopped());
    EXPECT_TRUE(r.names.isEmpty());
    EXPECT_EQ(QDir(caseDir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList({"mail_source"}));
    EXPECT_EQ(QDir(caseDir() + "/mail_source").entryList(QDir::Files), QStringList({"mail.pdf"}));
    EXPECT_EQ(r.mailPdf, caseDir() + "/mail_source/mail.pdf");
    const QString text = pdfText(r.mailPdf);
    const QStringList expected{"MAIL SOURCE", "De: Jean Dupont <jean@dupont.fr>", "À: —",
                               "Date: Mon, 14 Dec 2026 10:00:00 +0100", "Objet: Bail commercial", "Pièces jointes:", "—",
                               "Corps du mail:", "Bonjour,", "Voici les pièces."};
    qsizetype pos = 0;
    for (const QString& line : expected) {
        const qsizetype at = text.indexOf(line, pos);
        EXPECT_GE(at, 0) << "missing or out of order: " << line.toStdString() << "\n" << text.toStdString();
        if (at >= 0)
            pos = at + line.size();
    }
    EXPECT_FALSE(text.contains("Cc:"));
}

TEST_F(Step3Test, MicrosoftMailKeepsTheRawMessage)
{
    const QByteArray raw = "From: =?utf-8?q?Soci=C3=A9t=C3=A9?= =?utf-8?q?_G=C3=A9n=C3=A9rale?= <sg@banque.fr>\r\n"
                           "To: =?x-nope?q?Cabinet?= <cabinet@avocats.fr>\r\n"
                           "Cc: =?iso-8859-1?q?Ren=E9?= <rene@x.fr>\r\n"
                           "Subject: =?utf-8?b?UsOpdW5pb24gZGUgZMOpY2VtYnJl?=\r\n"
                           "Date: =?utf-8?q?" "?=\r\n"
                           "\r\nCorps brut\r\n";
    QStringList fetched;
    mail::set_mail_source({.rawMessage = [&](const QString& id) {
        fetched << id;
        return raw;
    }});
    test::ScriptedDialogs dialogs;
    classifyTo(dialogs);
    MailRecord m = mailWith({att("x/y/contrat.pdf", "%PDF-1"), att("  ", "zz"), att("annexe.docx", "PK")}, "MS:12");
    m.from = "sg@banque.fr";
    const auto r = filing::etape3_copie_pj(m, {m.attachments[0]}, true);
    ASSERT_FALSE(r.stopped());
    EXPECT_EQ(fetched, QStringList({"MS:12"}));
    EXPECT_EQ(readFile(caseDir() + "/mail_source/mail.eml"), raw);
    EXPECT_EQ(r.mailEml, caseDir() + "/mail_source/mail.eml");
    const QString text = pdfText(caseDir() + "/mail_source/mail.pdf");
    EXPECT_TRUE(text.contains("De: Société Générale <sg@banque.fr>")) << text.toStdString();
    EXPECT_TRUE(text.contains("À: Cabinet <cabinet@avocats.fr>")) << text.toStdString();  // unknown charset: read as UTF-8
    EXPECT_TRUE(text.contains("Cc: René <rene@x.fr>"));
    EXPECT_TRUE(text.contains("Objet: Réunion de décembre"));
    EXPECT_TRUE(text.contains("Date: Mon, 14 Dec 2026"));  // empty decoded header: the record's value
    EXPECT_TRUE(text.contains("- contrat.pdf\n- annexe.docx")) << text.toStdString();
    EXPECT_TRUE(text.contains("Voici les pièces."));
    EXPECT_FALSE(text.contains("Corps brut"));

    // An empty fetch leaves no mail.eml; a second filing numbers the page instead of replacing it.
    mail::set_mail_source({.rawMessage = [](const QString&) { return QByteArray(); }});
    test::ScriptedDialogs again;
    classifyTo(again);
    const auto r2 = filing::etape3_copie_pj(m, {}, true);
    EXPECT_EQ(r2.mailPdf, caseDir() + "/mail_source/mail_2.pdf");
    EXPECT_TRUE(r2.mailEml.isEmpty());
    EXPECT_EQ(QDir(caseDir() + "/mail_source").entryList(QDir::Files, QDir::Name),
              QStringList({"mail.eml", "mail.pdf", "mail_2.pdf"}));
}

TEST_F(Step3Test, FailingRawFetchIsIgnored)
{
    mail::set_mail_source({.rawMessage = [](const QString&) -> QByteArray { throw core::UserError("hors ligne"); }});
    test::ScriptedDialogs dialogs;
    classifyTo(dialogs);
    const auto r = filing::etape3_copie_pj(mailWith({}, "ms:3"), {}, true);
    ASSERT_FALSE(r.stopped());
    EXPECT_EQ(QDir(caseDir() + "/mail_source").entryList(QDir::Files), QStringList({"mail.pdf"}));
    EXPECT_TRUE(dialogs.callsOf("warning").empty());
    EXPECT_TRUE(dialogs.callsOf("error").empty());
}

// Words of a PDF as pdftotext -bbox gives them: (text, page, xMin, yMin).
struct Word {
    QString text;
    int page;
    double x, y;
};
std::vector<Word> pdfWordBoxes(const QString& pdf)
{
    QProcess p;
    p.start(QStringLiteral("pdftotext"), {QStringLiteral("-bbox"), pdf, QStringLiteral("-")});
    p.waitForFinished(60000);
    const QString html = QString::fromUtf8(p.readAllStandardOutput());
    static const QRegularExpression page(QStringLiteral("<page |<word xMin=\"([0-9.]+)\" yMin=\"([0-9.]+)\"[^>]*>([^<]*)</word>"));
    std::vector<Word> out;
    int pages = 0;
    for (auto it = page.globalMatch(html); it.hasNext();) {
        const auto m = it.next();
        if (m.captured(0).startsWith(QLatin1String("<page"))) {
            ++pages;
            continue;
        }
        out.push_back({m.captured(3), pages, m.captured(1).toDouble(), m.captured(2).toDouble()});
    }
    return out;
}

// The mail text page of an ordinary French mail keeps its layout: every word where the
// standard Helvetica font (WinAnsi) put it before the page was set in Liberation Sans.
TEST_F(Step3Test, TextPageLayoutOfAFrenchMailIsHelveticas)
{
    filing::MailTextPage page;
    page.from = QStringLiteral("Maître Hélène Dupré <helene.dupre@avocats-dupre.fr>");
    page.to = QStringLiteral("cabinet@example.fr");
    page.date = QStringLiteral("Mon, 14 Dec 2026 10:00:00 +0100");
    page.subject = QStringLiteral("Bail commercial « Les Tilleuls » – relance n°3");
    page.attachmentNames = {QStringLiteral("Relevé de charges 2026 (copie).pdf"), QStringLiteral("État des lieux.docx")};
    QString body = QStringLiteral("Chère Consœur,\n\nJe reviens vers vous au sujet du bail commercial du 1er mars 2019 : ");
    for (int i = 0; i < 12; ++i)
        body += QStringLiteral("le preneur reste redevable de 12 450,00 € au titre des loyers échus, "
                               "majorés des intérêts au taux légal ; à défaut de règlement sous huitaine, ");
    body += QStringLiteral("nous saisirons le juge.\n\nBien à vous,\nHélène Dupré — Avocat à la Cour");
    page.body = body;
    const QString mine = tmp() + QStringLiteral("/mail.pdf");
    filing::write_mail_text_page(page, mine);

    // The page as the standard font drew it: the same lines, at the same places.
    const QStringList lines = filing::mail_text_page_lines(page);
    HPDF_Doc doc = HPDF_New(nullptr, nullptr);
    HPDF_Font helvetica = HPDF_GetFont(doc, "Helvetica", "WinAnsiEncoding");
    const double margin = 2 * 72 / 2.54, top = 841.89 - margin;
    HPDF_Page pg = nullptr;
    double y = -1;
    QStringEncoder winAnsi("windows-1252");
    for (const QString& line : lines) {
        if (!pg || y < margin) {
            pg = HPDF_AddPage(doc);
            HPDF_Page_SetWidth(pg, 595.28f);
            HPDF_Page_SetHeight(pg, 841.89f);
            y = top;
        }
        if (!line.isEmpty()) {
            const QByteArray bytes = winAnsi(line);
            HPDF_Page_BeginText(pg);
            HPDF_Page_SetFontAndSize(pg, helvetica, 12);
            HPDF_Page_TextOut(pg, HPDF_REAL(margin), HPDF_REAL(y), bytes.constData());
            HPDF_Page_EndText(pg);
        }
        y -= 14;
    }
    const QString before = tmp() + QStringLiteral("/helvetica.pdf");
    HPDF_SaveToFile(doc, QFile::encodeName(before).constData());
    HPDF_Free(doc);

    const auto now = pdfWordBoxes(mine), then = pdfWordBoxes(before);
    ASSERT_GT(then.size(), 200u);
    ASSERT_EQ(now.size(), then.size());
    // Same words, same places: x as before; y (the top of the word box, which the font's
    // ascent sets) moved by one constant, the baselines being the same.
    const double dy = now[0].y - then[0].y;
    double worst = 0;
    for (size_t i = 0; i < now.size(); ++i) {
        EXPECT_EQ(now[i].text, then[i].text) << i;
        EXPECT_EQ(now[i].page, then[i].page) << now[i].text.toStdString();
        const double off = std::max(std::abs(now[i].x - then[i].x), std::abs(now[i].y - then[i].y - dy));
        if (off > worst && off >= 1.0)
            ADD_FAILURE() << now[i].text.toStdString() << " moved by " << off;
        worst = std::max(worst, off);
    }
    EXPECT_LT(std::abs(dy), 3.0);
    EXPECT_LT(worst, 1.0) << "a word moved by " << worst << " pt";
}

TEST_F(Step3Test, TextPageWrapping)
{
    engines::PdfWriter m;
    m.setFont(QStringLiteral("Helvetica"), 12);
    const double wrap = 481.89;
    filing::MailTextPage page;
    page.from = QStringLiteral("Jean");
    page.cc = QStringLiteral("a@b.fr");
    const QString longName = QStringLiteral("rapport ") + QString(20, QLatin1Char('d')) + QStringLiteral(" ") +
                             QStringLiteral("fin de nom très long ").repeated(8).trimmed();
    page.attachmentNames = {longName};
    const QString word = QString(300, QLatin1Char('W'));
    page.body = QStringLiteral("Début\r\n\r\n") + word + QStringLiteral(" suite\rfin");
    const QStringList lines = filing::mail_text_page_lines(page);

    EXPECT_EQ(lines.mid(0, 4), QStringList({"MAIL SOURCE", "", "De: Jean", "À: —"}));
    EXPECT_EQ(lines.at(4), "Cc: a@b.fr");
    EXPECT_EQ(lines.at(5), "Date: —");
    EXPECT_EQ(lines.at(6), "Objet: —");
    EXPECT_EQ(lines.at(7), "");
    EXPECT_EQ(lines.at(8), "Pièces jointes:");
    // The attachment field: "- " first, two spaces after.
    qsizetype i = 9;
    ASSERT_TRUE(lines.at(i).startsWith("- rapport "));
    QString joined = lines.at(i).mid(2);
    ++i;
    int continuation = 0;
    while (lines.at(i).startsWith("  ")) {
        EXPECT_FALSE(lines.at(i).startsWith("   ")) << lines.at(i).toStdString();
        joined += QLatin1Char(' ') + lines.at(i).mid(2);
        ++continuation;
        ++i;
    }
    EXPECT_GE(continuation, 1);
    EXPECT_EQ(joined, longName);
    EXPECT_EQ(lines.mid(i, 4), QStringList({"", "Corps du mail:", "", "Début"}));
    i += 4;
    EXPECT_EQ(lines.at(i), "");
    ++i;
    // The wide word is cut into pieces that each fill a line.
    QString pieces;
    while (lines.at(i).startsWith("W") && !lines.at(i).contains(' ')) {
        EXPECT_LE(m.textWidth(lines.at(i)), wrap);
        pieces += lines.at(i);
        ++i;
        if (pieces.size() < word.size()) {
            EXPECT_GT(m.textWidth(lines.at(i - 1) + "W"), wrap);
        }
    }
    // The rest of the word shares its line with the next word.
    ASSERT_TRUE(lines.at(i).endsWith(" suite")) << lines.at(i).toStdString();
    pieces += lines.at(i).chopped(6);
    EXPECT_EQ(pieces, word);
    EXPECT_EQ(lines.at(i + 1), "fin");
    EXPECT_EQ(lines.size(), i + 2);
    for (const QString& l : lines)
        EXPECT_LE(m.textWidth(l), wrap) << l.toStdString();
}

TEST_F(Step3Test, TextPageCutsLinesAndFlowsOverPages)
{
    filing::MailTextPage page;
    QStringList body;
    body << QString(200, QLatin1Char('\''));  // narrow glyphs: more than 180 fit on a line
    for (int n = 1; n <= 70; ++n)
        body << QStringLiteral("Ligne %1").arg(n);
    page.body = body.join('\n');
    const QString path = tmp() + "/page.pdf";
    filing::write_mail_text_page(page, path);
    QProcess info;
    info.start("pdfinfo", {path});
    info.waitForFinished(-1);
    EXPECT_TRUE(QString::fromUtf8(info.readAllStandardOutput()).contains(QRegularExpression("Pages:\\s+2")));
    const QString text = pdfText(path);
    EXPECT_TRUE(text.contains(QString(180, QLatin1Char('\'')) + "\n")) << text.left(400).toStdString();
    EXPECT_FALSE(text.contains(QString(181, QLatin1Char('\''))));
    EXPECT_TRUE(text.contains("Ligne 70"));
    // Page two starts at the top again: the last lines are on the second page.
    const QStringList pages = text.split('\f');
    ASSERT_GE(pages.size(), 2);
    EXPECT_TRUE(pages[1].contains("Ligne 70"));
    EXPECT_TRUE(pages[0].contains("Ligne 1\n"));
}

}  // namespace

namespace {

// The page as pdftotext lays it out: the indentation of continuation lines and the
// pieces of a word wider than a line.
TEST_F(Step3Test, TextPageReadBackWithLayout)
{
    filing::MailTextPage page;
    page.from = QStringLiteral("Jean");
    page.attachmentNames = {QStringLiteral("fin de nom très long ").repeated(8).trimmed(), QStringLiteral("b.pdf")};
    page.body = QString(300, QLatin1Char('W'));  // W is 11.328 pt wide: 42 fit in 481.89 pt
    filing::write_mail_text_page(page, tmp() + "/l.pdf");
    QProcess p;
    p.start("pdftotext", {"-layout", tmp() + "/l.pdf", "-"});
    p.waitForFinished(-1);
    QStringList lines = QString::fromUtf8(p.readAllStandardOutput()).split('\n');
    for (QString& l : lines)
        l.remove(QLatin1Char('\f'));
    const qsizetype pj = lines.indexOf("Pièces jointes:");
    ASSERT_GE(pj, 0);
    EXPECT_TRUE(lines.at(pj + 1).startsWith("- fin de nom très long")) << lines.at(pj + 1).toStdString();
    EXPECT_TRUE(lines.at(pj + 2).startsWith("  nom très long")) << lines.at(pj + 2).toStdString();
    EXPECT_EQ(lines.at(pj + 3), "- b.pdf");
    const qsizetype body = lines.indexOf("Corps du mail:");
    ASSERT_GE(body, 0);
    for (int k = 0; k < 7; ++k)
        EXPECT_EQ(lines.at(body + 2 + k), QString(42, QLatin1Char('W'))) << k;
    EXPECT_EQ(lines.at(body + 9), QString(6, QLatin1Char('W')));
}

}  // namespace
