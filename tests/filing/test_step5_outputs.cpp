// Step 5 outputs under faults: runs cut short, sources whose names clean alike, links in
// the OCR folder, and a second process OCRing the same folder.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QWidget>
#include <gtest/gtest.h>

#include "core/app_state.h"
#include "filing/step5.h"
#include "filing/test_step5_pages.h"
#include "support/fixtures.h"
#include "support/pdf_fixtures.h"
#include "support/scripted_dialogs.h"

using namespace brv;
namespace e5 = brv::filing::etape5;

namespace {

struct CliRun {
    int code = -1;
    QString out, err;
};

class StepFiveOutputsTest : public test::PrivateHomeTest {
protected:
    void TearDown() override
    {
        EXPECT_TRUE(e5::wait_idle(120000));
        test::PrivateHomeTest::TearDown();
    }
    QString mkdir(const QString& rel)
    {
        const QString p = QDir(tmp()).filePath(rel);
        QDir().mkpath(p);
        return QDir::cleanPath(p);
    }
    QString text(const QString& path) const { return QString::fromUtf8(readFile(path)); }
    QStringList outputsIn(const QString& dir) const
    {
        return QDir(dir).entryList({QStringLiteral("*_OCR*.pdf"), QStringLiteral("*_OCR*.txt")}, QDir::Files, QDir::Name);
    }
    static CliRun cli(const QStringList& args)
    {
        QProcess p;
        p.start(QStringLiteral(BRIEVON_CLI_PATH), args);
        EXPECT_TRUE(p.waitForFinished(180000));
        return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError())};
    }
};

// A run cut short between the two outputs of a document: the next run writes the missing
// one and leaves the other as it is.
TEST_F(StepFiveOutputsTest, AMissingOutputIsCompletedByTheNextRun)
{
    struct Case {
        const char* kept;     // the output left by the earlier run
        const char* missing;  // the one the next run must write
    };
    for (const Case& c : {Case{"_OCR.pdf", "_OCR.txt"}, Case{"_OCR.txt", "_OCR.pdf"}}) {
        SCOPED_TRACE(c.kept);
        const QString root = mkdir(QStringLiteral("Cas%1").arg(QString::fromLatin1(c.kept).mid(5)));
        const QString pdfDir = mkdir(root.mid(tmp().size() + 1) + QStringLiteral("/PDF"));
        writeFile(pdfDir + QStringLiteral("/lettre.pdf"), test::scanPdf({{QStringLiteral("Lettre ROMEO")}}, tmp()));
        e5::Summary s = e5::run(e5::list_pdfs(pdfDir), pdfDir);
        ASSERT_EQ(s.ocr, 1) << s.failures.join(QLatin1Char('\n')).toStdString();
        const QString kept = s.ocrFolder + QStringLiteral("/lettre") + QString::fromLatin1(c.kept);
        const QString missing = s.ocrFolder + QStringLiteral("/lettre") + QString::fromLatin1(c.missing);
        const QByteArray keptBytes = readFile(kept);
        ASSERT_TRUE(QFile::remove(missing));

        s = e5::run(e5::list_pdfs(pdfDir), pdfDir);
        EXPECT_EQ(s.ocr, 1);
        EXPECT_EQ(s.ignored, 0);
        EXPECT_EQ(readFile(kept), keptBytes);
        ASSERT_TRUE(QFileInfo(missing).isFile());
        const QString written = missing.endsWith(QLatin1String(".txt")) ? text(missing) : test::pdfText(missing);
        EXPECT_TRUE(written.contains(QStringLiteral("ROMEO"))) << written.toStdString();
        EXPECT_EQ(outputsIn(s.ocrFolder), (QStringList{QStringLiteral("lettre_OCR.pdf"), QStringLiteral("lettre_OCR.txt")}));

        s = e5::run(e5::list_pdfs(pdfDir), pdfDir);
        EXPECT_EQ(s.ocr, 0);
        EXPECT_EQ(s.ignored, 1);
    }
}

TEST_F(StepFiveOutputsTest, SourcesThatCleanAlikeEachGetTheirOwnOutputs)
{
    const QString pdfDir = mkdir(QStringLiteral("Homonymes/PDF"));
    writeFile(pdfDir + QStringLiteral("/Document.pdf"), test::scanPdf({{QStringLiteral("Texte ALPHA")}}, tmp()));
    writeFile(pdfDir + QStringLiteral("/Numérisation.pdf"), test::scanPdf({{QStringLiteral("Texte BRAVO")}}, tmp()));
    writeFile(pdfDir + QStringLiteral("/Scan.pdf"), test::scanPdf({{QStringLiteral("Texte CHARLIE")}}, tmp()));
    e5::Summary s = e5::run(e5::list_pdfs(pdfDir), pdfDir);
    EXPECT_EQ(s.ocr, 3) << s.failures.join(QLatin1Char('\n')).toStdString();
    const QString o = s.ocrFolder;
    const std::vector<std::pair<QString, QString>> expected{
        {QStringLiteral("document_OCR"), QStringLiteral("ALPHA")},
        {QStringLiteral("document_OCR_01"), QStringLiteral("BRAVO")},
        {QStringLiteral("document_OCR_02"), QStringLiteral("CHARLIE")},
    };
    for (const auto& [stem, word] : expected) {
        EXPECT_TRUE(text(o + "/" + stem + ".txt").contains(word)) << stem.toStdString();
        EXPECT_TRUE(test::pdfText(o + "/" + stem + ".pdf").contains(word)) << stem.toStdString();
    }

    // A source added later, sorting before the others, takes the next free outputs; the
    // earlier ones keep theirs and are not OCRed again.
    writeFile(pdfDir + QStringLiteral("/Sans titre.pdf"), test::scanPdf({{QStringLiteral("Texte DELTA")}}, tmp()));
    s = e5::run(e5::list_pdfs(pdfDir), pdfDir);
    EXPECT_EQ(s.ocr, 1);
    EXPECT_EQ(s.ignored, 3);
    EXPECT_TRUE(text(o + QStringLiteral("/document_OCR_03.txt")).contains(QStringLiteral("DELTA")));
    EXPECT_TRUE(text(o + QStringLiteral("/document_OCR.txt")).contains(QStringLiteral("ALPHA")));
    EXPECT_EQ(outputsIn(o).size(), 8);
    const QString fusion = text(o + QStringLiteral("/OCR_FUSION.txt"));
    for (const char* w : {"ALPHA", "BRAVO", "CHARLIE", "DELTA"})
        EXPECT_TRUE(fusion.contains(QLatin1String(w))) << w;
}

TEST_F(StepFiveOutputsTest, LinksInTheOcrFolderAreNeverFollowed)
{
    const QString pdfDir = mkdir(QStringLiteral("Liens/PDF"));
    const QString ocrDir = mkdir(QStringLiteral("Liens/OCR"));
    const QString outside = mkdir(QStringLiteral("Ailleurs"));
    writeFile(pdfDir + QStringLiteral("/acte.pdf"), test::scanPdf({{QStringLiteral("Acte ECHO")}}, tmp()));
    const QString victim = writeFile(outside + QStringLiteral("/important.txt"), "à garder");
    const QString secret = writeFile(outside + QStringLiteral("/secret_OCR.txt"), "SECRET hors du dossier");
    ASSERT_TRUE(QFile::link(victim, ocrDir + QStringLiteral("/OCR_FUSION.txt")));
    ASSERT_TRUE(QFile::link(secret, ocrDir + QStringLiteral("/lien_OCR.txt")));
    ASSERT_TRUE(QFile::link(secret, ocrDir + QStringLiteral("/lien_OCR_01.txt")));

    const e5::Summary s = e5::run(e5::list_pdfs(pdfDir), pdfDir);
    EXPECT_EQ(s.ocr, 1);
    EXPECT_EQ(readFile(victim), QByteArray("à garder"));
    const QString fusionPath = ocrDir + QStringLiteral("/OCR_FUSION.txt");
    EXPECT_FALSE(QFileInfo(fusionPath).isSymLink());
    const QString fusion = text(fusionPath);
    EXPECT_TRUE(fusion.contains(QStringLiteral("ECHO")));
    EXPECT_FALSE(fusion.contains(QStringLiteral("SECRET")));

    // An output name held by a link is never written through: the source fails.
    const QString pdfDir2 = mkdir(QStringLiteral("Liens2/PDF"));
    const QString ocrDir2 = mkdir(QStringLiteral("Liens2/OCR"));
    writeFile(pdfDir2 + QStringLiteral("/acte.pdf"), test::scanPdf({{QStringLiteral("Acte FOXTROT")}}, tmp()));
    ASSERT_TRUE(QFile::link(victim, ocrDir2 + QStringLiteral("/acte_OCR.txt")));
    e5::run(e5::list_pdfs(pdfDir2), pdfDir2);
    EXPECT_EQ(readFile(victim), QByteArray("à garder"));

    // An "OCR" folder that is a link: the outputs stay beside the PDFs.
    const QString pdfDir3 = mkdir(QStringLiteral("Liens3/PDF"));
    ASSERT_TRUE(QFile::link(outside, tmp() + QStringLiteral("/Liens3/OCR")));
    EXPECT_EQ(e5::ocr_folder_for(pdfDir3), pdfDir3);
}

TEST_F(StepFiveOutputsTest, TextOutputNames)
{
    const std::vector<std::pair<const char*, bool>> cases{
        {"a_OCR.txt", true},       {"a_ocr_01.TXT", true}, {"a b_OCR_123.txt", true}, {"OCR_FUSION.txt", false},
        {"a_OCR.pdf", false},      {"_OCR.txt", false},    {"a_OCR_x.txt", false},    {"a_OCR_.txt", false},
        {"a_OCR.txt.bak", false},
    };
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(e5::is_text_output_name(QString::fromUtf8(name)), expected) << name;
}

TEST_F(StepFiveOutputsTest, ASecondProcessRespectsTheFolderLock)
{
    const QString pdfDir = mkdir(QStringLiteral("Verrou/PDF"));
    writeFile(pdfDir + QStringLiteral("/piece.pdf"), test::scanPdf({{QStringLiteral("Pièce GOLF")}}, tmp()));
    const QString ocrDir = e5::ocr_folder_for(pdfDir);
    {
        bool busy = true;
        auto held = e5::lock_ocr_folder(ocrDir, &busy);
        ASSERT_TRUE(held);
        EXPECT_FALSE(busy);
        EXPECT_FALSE(e5::lock_ocr_folder(ocrDir, &busy));
        EXPECT_TRUE(busy);
        const CliRun r = cli({QStringLiteral("ocr"), pdfDir});
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.err, e5::already_running_text(pdfDir) + QStringLiteral("\n"));
        EXPECT_TRUE(outputsIn(ocrDir).isEmpty());

        test::ScriptedDialogs dialogs;
        QWidget root;
        core::appState().rootWindow = &root;
        filing::etape5_ocr_pdfs(pdfDir);
        ASSERT_EQ(dialogs.calls().size(), 1u);
        EXPECT_EQ(dialogs.calls()[0].kind, QStringLiteral("warning"));
        EXPECT_EQ(dialogs.calls()[0].text, e5::already_running_text(pdfDir));
        EXPECT_EQ(e5::running_count(), 0);
        core::appState().rootWindow = nullptr;
    }
    const CliRun r = cli({QStringLiteral("ocr"), pdfDir});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(outputsIn(ocrDir), (QStringList{QStringLiteral("piece_OCR.pdf"), QStringLiteral("piece_OCR.txt")}));
    EXPECT_FALSE(QFileInfo::exists(ocrDir + QStringLiteral("/.ocr_en_cours.lock")));
}

// kill -9 of a command-line OCR in the middle of a folder: its lock does not block the
// next run, which completes every document.
TEST_F(StepFiveOutputsTest, ARunKilledMidwayIsCompletedByTheNextOne)
{
    const QString pdfDir = mkdir(QStringLiteral("Tue/PDF"));
    const QStringList words{QStringLiteral("HOTEL"), QStringLiteral("INDIA"), QStringLiteral("JULIETT"), QStringLiteral("KILO")};
    for (int i = 0; i < words.size(); ++i)
        writeFile(pdfDir + QStringLiteral("/piece%1.pdf").arg(i + 1),
                  test::scanPdf({{QStringLiteral("Page %1").arg(words[i])}, {QStringLiteral("Suite %1").arg(words[i])}}, tmp()));
    QProcess first;
    first.start(QStringLiteral(BRIEVON_CLI_PATH), {QStringLiteral("ocr"), pdfDir});
    ASSERT_TRUE(first.waitForStarted());
    QByteArray progress;
    while (!progress.contains("PDF 2 / 4") && first.waitForReadyRead(60000))
        progress += first.readAllStandardError();
    ASSERT_TRUE(progress.contains("PDF 2 / 4")) << progress.toStdString();
    first.kill();  // SIGKILL
    first.waitForFinished(10000);

    const CliRun second = cli({QStringLiteral("ocr"), pdfDir});
    EXPECT_EQ(second.code, 0) << second.err.toStdString();
    const QString ocrDir = e5::ocr_folder_for(pdfDir);
    QStringList expected;
    for (int i = 1; i <= 4; ++i)
        expected << QStringLiteral("piece%1_OCR.pdf").arg(i) << QStringLiteral("piece%1_OCR.txt").arg(i);
    EXPECT_EQ(outputsIn(ocrDir), expected);
    for (int i = 0; i < words.size(); ++i) {
        const QString t = text(ocrDir + QStringLiteral("/piece%1_OCR.txt").arg(i + 1));
        EXPECT_TRUE(t.contains(QStringLiteral("Page ") + words[i]) && t.contains(QStringLiteral("--- PAGE 2 ---")))
            << t.toStdString();
    }
    const QString fusion = text(ocrDir + QStringLiteral("/OCR_FUSION.txt"));
    for (const QString& w : words)
        EXPECT_TRUE(fusion.contains(w)) << w.toStdString();
}

// Outputs recorded by an earlier version (keyed on the file name alone) stay their
// source's: in a case's "PDF" folder, and in the one folder beside the OCR folder that holds
// that file; a second folder with a file of the same name gets outputs of its own.
TEST_F(StepFiveOutputsTest, RecordsOfAnEarlierVersionStayTheirSources)
{
    for (const QString& folder : {QStringLiteral("Affaire/PDF"), QStringLiteral("X/A")}) {
        const QString pdfDir = mkdir(folder);
        const QString ocrDir = mkdir(QFileInfo(pdfDir).absolutePath() + QStringLiteral("/OCR"));
        writeFile(pdfDir + "/contrat.pdf", test::makeTextPdf(QStringLiteral("Alpha"), 1));
        writeFile(ocrDir + "/.ocr_sources.json", "{\"contrat.pdf\": \"contrat_OCR\"}");
        writeFile(ocrDir + "/contrat_OCR.pdf", test::makeTextPdf(QStringLiteral("ancien"), 1));
        writeFile(ocrDir + "/contrat_OCR.txt", "--- PAGE 1 ---\nAlpha");
        const e5::Summary s = e5::run(e5::list_pdfs(pdfDir), pdfDir);
        EXPECT_EQ(s.ignored, 1) << folder.toStdString();
        EXPECT_EQ(s.ocr, 0) << folder.toStdString();
    }
    const QString b = mkdir(QStringLiteral("X/B"));
    writeFile(b + "/contrat.pdf", test::makeTextPdf(QStringLiteral("Bravo"), 1));
    const e5::Summary s = e5::run(e5::list_pdfs(b), b);
    EXPECT_EQ(s.ocr, 1);
    EXPECT_TRUE(text(tmp() + "/X/OCR/contrat_OCR_01.txt").contains("Bravo"));
}

}  // namespace
