#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QWidget>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <vector>

#include "core/app_state.h"
#include "engines/image_tools.h"
#include "engines/pdf_fonts.h"
#include "engines/pdf_pages.h"
#include "engines/poppler.h"
#include "engines/tesseract_ocr.h"
#include "engines/ocr_pages.h"
#include "filing/ocr_text_pdf.h"
#include "filing/step5.h"
#include "filing/test_step5_pages.h"
#include "support/fixtures.h"
#include "support/scripted_dialogs.h"

using namespace brv;
using filing::etape5::_safe_name;

namespace {

const QString kTitle = QStringLiteral("Étape 5 (OCR)");

// Scripted dialogs that check, at each warning, that the runs' bookkeeping is free: a
// real message box runs an event loop, in which a finished run's summary takes it.
class LockProbeDialogs : public test::ScriptedDialogs {
public:
    void warning(QWidget* p, const QString& t, const QString& x) override
    {
        auto probe = std::async(std::launch::async, [] { return filing::etape5::running_count(); });
        freeAtWarning.push_back(probe.wait_for(std::chrono::milliseconds(500)) == std::future_status::ready);
        probes.push_back(std::move(probe));
        test::ScriptedDialogs::warning(p, t, x);
    }
    std::vector<bool> freeAtWarning;
    std::vector<std::future<int>> probes;  // finished once the lock is given back
};

class StepFiveTest : public test::PrivateHomeTest {
protected:
    void TearDown() override
    {
        if (!qEnvironmentVariableIsSet("BRV_STEP5_EXIT_HELPER")) {
            EXPECT_TRUE(filing::etape5::wait_idle(120000));
        }
        test::PrivateHomeTest::TearDown();
    }
    QString mkdir(const QString& rel)
    {
        const QString p = QDir(tmp()).filePath(rel);
        QDir().mkpath(p);
        return p;
    }
    QString text(const QString& path) const { return QString::fromUtf8(readFile(path)); }
    QStringList filesIn(const QString& dir) const
    {
        return QDir(dir).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }
};

TEST_F(StepFiveTest, OutputNameBase)
{
    const struct {
        QString in, out;
    } cases[] = {
        {QStringLiteral("Facture 2024"), QStringLiteral("Facture 2024")},
        {QStringLiteral("  Relevé  de\tcompte  "), QStringLiteral("Relevé de compte")},
        {QStringLiteral("a:b?c"), QStringLiteral("a b c")},
        {QStringLiteral("x/y\\z*w\"q<r>s|t"), QStringLiteral("x y z w q r s t")},
        {QString::fromUtf16(u"nul\u0000char", 8), QStringLiteral("nulchar")},
        {QString(), QStringLiteral("document")},
        {QStringLiteral("   "), QStringLiteral("document")},
        {QStringLiteral("Scan"), QStringLiteral("document")},
        {QStringLiteral("UNTITLED"), QStringLiteral("document")},
        {QStringLiteral("Sans Titre"), QStringLiteral("document")},
        {QStringLiteral("Numérisation"), QStringLiteral("document")},
        {QStringLiteral("numerisation"), QStringLiteral("document")},
        {QStringLiteral("Document"), QStringLiteral("document")},
        {QStringLiteral("scan 2"), QStringLiteral("scan 2")},
        {QString(79, u'a') + QStringLiteral(" ") + QString(20, u'b'), QString(79, u'a')},
        {QString(90, u'é'), QString(80, u'é')},
        // The limit counts characters, not UTF-16 units.
        {QStringLiteral("📄").repeated(90), QStringLiteral("📄").repeated(80)},
        {QString(79, u'a') + QStringLiteral("📄📄"), QString(79, u'a') + QStringLiteral("📄")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(_safe_name(c.in), c.out) << c.in.toStdString();
}

TEST_F(StepFiveTest, UniquePathCountsOnTwoDigits)
{
    const QString stem = mkdir(QStringLiteral("u")) + QStringLiteral("/a_OCR");
    EXPECT_EQ(filing::etape5::_unique_path(stem, QStringLiteral(".txt")), stem + QStringLiteral(".txt"));
    writeFile(stem + QStringLiteral(".txt"), "x");
    EXPECT_EQ(filing::etape5::_unique_path(stem, QStringLiteral(".txt")), stem + QStringLiteral("_01.txt"));
    writeFile(stem + QStringLiteral("_01.txt"), "x");
    EXPECT_EQ(filing::etape5::_unique_path(stem, QStringLiteral(".txt")), stem + QStringLiteral("_02.txt"));
    EXPECT_EQ(filing::etape5::_unique_path(stem, QStringLiteral(".pdf")), stem + QStringLiteral(".pdf"));
}

TEST_F(StepFiveTest, PdfsTakenAndStartMessages)
{
    const QString dir = mkdir(QStringLiteral("liste/PDF"));
    for (const char* n : {"b.pdf", "A.PDF", "a_OCR.pdf", "c_ocr.PDF", "notes.txt"})
        writeFile(dir + QStringLiteral("/") + QString::fromLatin1(n), "x");
    QDir().mkpath(dir + QStringLiteral("/d.pdf"));
    EXPECT_EQ(filing::etape5::list_pdfs(dir), (QStringList{dir + QStringLiteral("/A.PDF"), dir + QStringLiteral("/b.pdf")}));

    const QString onlyOcr = mkdir(QStringLiteral("seul/PDF"));
    writeFile(onlyOcr + QStringLiteral("/x_OCR.pdf"), "x");
    writeFile(onlyOcr + QStringLiteral("/y_Ocr.PDF"), "x");
    test::ScriptedDialogs dialogs;
    filing::etape5_ocr_pdfs(onlyOcr);
    filing::etape5_ocr_pdfs(tmp() + QStringLiteral("/absent"));
    ASSERT_EQ(dialogs.calls().size(), 2u);
    EXPECT_EQ(dialogs.calls()[0].kind, QStringLiteral("info"));
    EXPECT_EQ(dialogs.calls()[0].title, kTitle);
    EXPECT_EQ(dialogs.calls()[0].text, QStringLiteral("Aucun PDF à OCRiser."));
    EXPECT_EQ(dialogs.calls()[1].kind, QStringLiteral("error"));
    EXPECT_EQ(dialogs.calls()[1].text, QStringLiteral("Dossier PDF introuvable."));
    EXPECT_FALSE(QFileInfo::exists(tmp() + QStringLiteral("/seul/OCR")));
}

TEST_F(StepFiveTest, OcrFolderIsTheSiblingOrThePdfFolderItself)
{
    const QString casePdf = mkdir(QStringLiteral("Client/Affaire/PDF"));
    EXPECT_EQ(filing::etape5::ocr_folder_for(casePdf), QDir::cleanPath(tmp() + QStringLiteral("/Client/Affaire/OCR")));
    EXPECT_TRUE(QFileInfo(tmp() + QStringLiteral("/Client/Affaire/OCR")).isDir());
    const QString plain = mkdir(QStringLiteral("Docs/scans"));
    EXPECT_EQ(filing::etape5::ocr_folder_for(plain), QDir::cleanPath(tmp() + QStringLiteral("/Docs/OCR")));
    // A file named OCR in the way: the outputs go into the PDF folder.
    const QString blocked = mkdir(QStringLiteral("Bloque/PDF"));
    writeFile(tmp() + QStringLiteral("/Bloque/OCR"), "not a folder");
    EXPECT_EQ(filing::etape5::ocr_folder_for(blocked), QDir::cleanPath(blocked));
}

TEST_F(StepFiveTest, OcrPdfPiecesAndLayout)
{
    const QString marked = QStringLiteral("\n--- PAGE 1 ---\n") + QString(120, u'i') + QString(80, u'j')
                           + QStringLiteral("\nsuite\n--- PAGE 2 ---\n\n--- PAGE 3 ---\nfin");
    const std::vector<QStringList> pieces = filing::ocr_pdf_pieces(marked);
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_EQ(pieces[0].first(), QStringLiteral("--- PAGE 1 ---"));
    EXPECT_EQ(pieces[1], (QStringList{QStringLiteral("--- PAGE 2 ---"), QString()}));
    EXPECT_EQ(pieces[2], (QStringList{QStringLiteral("--- PAGE 3 ---"), QStringLiteral("fin")}));
    // A text without a leading marker keeps its first piece as it is.
    EXPECT_EQ(filing::ocr_pdf_pieces(QStringLiteral("début\n--- PAGE 2 ---\nx")).front(), QStringList{QStringLiteral("début")});

    // One page per piece; a piece longer than 53 lines goes on.
    QStringList many;
    for (int i = 1; i <= 60; ++i)
        many << QStringLiteral("ligne %1").arg(i);
    std::vector<QStringList> layout = pieces;
    layout.push_back(many);
    const QString pdf = writeFile(tmp() + QStringLiteral("/layout.pdf"), filing::ocr_lines_pdf(layout));
    EXPECT_EQ(engines::pdf_page_count(pdf), 5);
    // A line longer than 120 characters wraps: all of it is there, 120 characters at most a line.
    const QString page1 = test::pdfText(pdf, 1);
    EXPECT_TRUE(page1.contains(QString(120, u'i') + QStringLiteral("\n") + QString(80, u'j') + QStringLiteral("\nsuite")))
        << page1.toStdString();

    // Wide words and long sentences wrap at the printable width, measured with the font.
    const QString sentence = QStringLiteral("Attendu que la société DUPONT & Fils a régulièrement mis en demeure son locataire ; ").repeated(3);
    const QString wide = QString(70, u'W');   // 70 × 9.44 pt: wider than a line
    const QString wrapped = writeFile(tmp() + QStringLiteral("/wrap.pdf"), filing::ocr_lines_pdf({{sentence, wide}}));
    QStringList lines = test::pdfText(wrapped, 1).remove(QLatin1Char('\f')).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_GE(lines.size(), 4) << lines.join('|').toStdString();
    QString all = sentence + wide;
    EXPECT_EQ(lines.join(QLatin1Char(' ')).remove(QLatin1Char(' ')), all.remove(QLatin1Char(' ')));
    for (const QString& l : lines)
        EXPECT_LE(engines::pdf_text_width(l, engines::FontWeight::Regular, 12), 481.89) << l.toStdString();
    EXPECT_TRUE(test::pdfText(pdf, 4).contains(QStringLiteral("ligne 53")));
    EXPECT_FALSE(test::pdfText(pdf, 4).contains(QStringLiteral("ligne 54")));
    EXPECT_TRUE(test::pdfText(pdf, 5).contains(QStringLiteral("ligne 54")));
}

TEST_F(StepFiveTest, ParallelPagesMatchASequentialRun)
{
    const QString pdf = writeFile(
        tmp() + QStringLiteral("/trois.pdf"),
        test::scanPdf({{QStringLiteral("Première page ALPHA")}, {QStringLiteral("Deuxième page BRAVO")},
                       {QStringLiteral("Troisième page CHARLIE")}},
                      tmp()));
    std::atomic_int calls{0};
    const QStringList parallel = engines::ocr_pdf_page_texts(pdf, nullptr, [&](int, int total) {
        EXPECT_EQ(total, 3);
        ++calls;
    });
    EXPECT_EQ(calls, 3);
    QStringList sequential;
    for (int i = 0; i < 3; ++i)
        sequential << engines::ocr_pdf_page_text(pdf, i);
    EXPECT_EQ(parallel, sequential);
    ASSERT_EQ(parallel.size(), 3);
    EXPECT_TRUE(parallel[0].contains(QStringLiteral("ALPHA")));
    EXPECT_TRUE(parallel[2].contains(QStringLiteral("CHARLIE")));
    const QString marked = engines::ocr_page_marked_text(parallel);
    EXPECT_TRUE(marked.startsWith(QStringLiteral("\n--- PAGE 1 ---\n") + parallel[0]));
    EXPECT_TRUE(marked.contains(QStringLiteral("\n--- PAGE 3 ---\n") + parallel[2]));
}

TEST_F(StepFiveTest, CaseFolderRunWritesOutputsFusionAndSummary)
{
    const QString caseDir = mkdir(QStringLiteral("Client/Affaire"));
    const QString pdfDir = mkdir(QStringLiteral("Client/Affaire/PDF"));
    const QString ocrDir = QDir::cleanPath(caseDir + QStringLiteral("/OCR"));
    writeFile(pdfDir + QStringLiteral("/Relevé: mars.pdf"),
              test::scanPdf({{QStringLiteral("Première page ALPHA"), QStringLiteral("Réclamation déposée à Besançon")},
                             {QStringLiteral("Deuxième page OMEGA"), QStringLiteral("Décision du tribunal")}},
                            tmp()));
    writeFile(pdfDir + QStringLiteral("/Scan.pdf"), test::scanPdf({{QStringLiteral("Courrier TANGO reçu")}}, tmp()));
    writeFile(pdfDir + QStringLiteral("/untitled.pdf"), test::scanPdf({{QStringLiteral("Autre texte")}}, tmp()));
    writeFile(pdfDir + QStringLiteral("/blanc.pdf"), test::scanPdf({{}}, tmp()));
    // Earlier outputs: a text and a numbered one, both joined in the fusion.
    writeFile(ocrDir + QStringLiteral("/Ancien_OCR.txt"), "  Texte ancien  \n");
    writeFile(ocrDir + QStringLiteral("/Ancien_OCR_01.txt"), "numéroté");
    const QString sibling = mkdir(QStringLiteral("Client/Affaire/Autres"));
    writeFile(sibling + QStringLiteral("/x.pdf"), "x");

    QWidget root;
    core::appState().rootWindow = &root;
    LockProbeDialogs dialogs;
    filing::etape5_ocr_pdfs(pdfDir);
    ASSERT_EQ(dialogs.calls().size(), 1u);
    EXPECT_EQ(dialogs.calls()[0].kind, QStringLiteral("info"));
    EXPECT_EQ(dialogs.calls()[0].title, kTitle);
    EXPECT_EQ(dialogs.calls()[0].text, QStringLiteral("OCR lancé ✅\n\nL'app va traiter les PDFs en arrière-plan.\n"
                                                      "Un bilan s'affichera à la fin."));
    EXPECT_EQ(dialogs.calls()[0].parent, &root);
    EXPECT_EQ(filing::etape5::running_count(), 1);
    EXPECT_TRUE(filing::etape5::progress_text().get().startsWith(QStringLiteral("🔎 OCR : PDF 1 / 4")));

    // While it runs: the same folder, and a sibling writing into the same OCR folder, are refused.
    filing::etape5_ocr_pdfs(pdfDir);
    filing::etape5_ocr_pdfs(sibling);
    ASSERT_EQ(dialogs.calls().size(), 3u);
    for (int i : {1, 2}) {
        EXPECT_EQ(dialogs.calls()[size_t(i)].kind, QStringLiteral("warning"));
        EXPECT_TRUE(dialogs.calls()[size_t(i)].text.startsWith(QStringLiteral("Un OCR est déjà en cours sur ce dossier.")));
    }
    EXPECT_EQ(dialogs.freeAtWarning, (std::vector<bool>{true, true}));
    EXPECT_EQ(filing::etape5::running_count(), 1);

    ASSERT_TRUE(filing::etape5::wait_idle(120000));
    ASSERT_EQ(dialogs.calls().size(), 4u);
    // Scan.pdf and untitled.pdf clean to the same base: each gets its own outputs.
    const QString summary = QStringLiteral("OCR terminé ✅\n\nDocuments OCRisés : 3\nIgnorés (déjà OCR / vides) : 1\n\nDossier :\n") + ocrDir;
    EXPECT_EQ(dialogs.calls()[3].text, summary);
    EXPECT_EQ(dialogs.calls()[3].title, kTitle);
    EXPECT_EQ(dialogs.calls()[3].parent, &root);
    EXPECT_TRUE(filing::etape5::progress_text().get().isEmpty());

    EXPECT_EQ(filesIn(ocrDir), (QStringList{QStringLiteral(".ocr_sources.json"), QStringLiteral("Ancien_OCR.txt"),
                                            QStringLiteral("Ancien_OCR_01.txt"), QStringLiteral("OCR_FUSION.txt"),
                                            QStringLiteral("Relevé mars_OCR.pdf"), QStringLiteral("Relevé mars_OCR.txt"),
                                            QStringLiteral("document_OCR.pdf"), QStringLiteral("document_OCR.txt"),
                                            QStringLiteral("document_OCR_01.pdf"), QStringLiteral("document_OCR_01.txt")}));
    const QString releve = text(ocrDir + QStringLiteral("/Relevé mars_OCR.txt"));
    EXPECT_TRUE(releve.startsWith(QStringLiteral("--- PAGE 1 ---\n"))) << releve.toStdString();
    const qsizetype alpha = releve.indexOf(QStringLiteral("ALPHA")), page2 = releve.indexOf(QStringLiteral("\n--- PAGE 2 ---\n")),
                    omega = releve.indexOf(QStringLiteral("OMEGA"));
    EXPECT_TRUE(alpha > 0 && page2 > alpha && omega > page2) << releve.toStdString();
    EXPECT_TRUE(releve.contains(QStringLiteral("Besançon"))) << releve.toStdString();
    EXPECT_TRUE(releve.contains(QStringLiteral("Décision"))) << releve.toStdString();
    EXPECT_EQ(releve, releve.trimmed());
    EXPECT_GE(engines::pdf_page_count(ocrDir + QStringLiteral("/Relevé mars_OCR.pdf")), 2);
    const QString pdfPage2 = test::pdfText(ocrDir + QStringLiteral("/Relevé mars_OCR.pdf"), 2);
    // (pdftotext takes the marker's last dash for a hyphen at the end of the line.)
    EXPECT_TRUE(pdfPage2.startsWith(QStringLiteral("--- PAGE 2 --"))) << pdfPage2.toStdString();
    const QString scan = text(ocrDir + QStringLiteral("/document_OCR.txt"));
    EXPECT_TRUE(scan.contains(QStringLiteral("TANGO"))) << scan.toStdString();

    const QString other = text(ocrDir + QStringLiteral("/document_OCR_01.txt"));
    EXPECT_TRUE(other.contains(QStringLiteral("Autre"))) << other.toStdString();

    const QString fusion = text(ocrDir + QStringLiteral("/OCR_FUSION.txt"));
    EXPECT_EQ(fusion, QStringLiteral("===== Ancien_OCR.txt =====\nTexte ancien\n\n\n===== Ancien_OCR_01.txt =====\nnuméroté\n\n\n"
                                     "===== Relevé mars_OCR.txt =====\n")
                          + releve + QStringLiteral("\n\n\n===== document_OCR.txt =====\n") + scan
                          + QStringLiteral("\n\n\n===== document_OCR_01.txt =====\n") + other + QStringLiteral("\n"));

    // A second run: everything is already done (or empty); the fusion is rebuilt the same.
    dialogs.clear();
    filing::etape5_ocr_pdfs(pdfDir);
    ASSERT_TRUE(filing::etape5::wait_idle(120000));
    ASSERT_EQ(dialogs.calls().size(), 2u);
    EXPECT_TRUE(dialogs.calls()[1].text.startsWith(
        QStringLiteral("OCR terminé ✅\n\nDocuments OCRisés : 0\nIgnorés (déjà OCR / vides) : 4\n\nDossier :\n")))
        << dialogs.calls()[1].text.toStdString();
    EXPECT_EQ(text(ocrDir + QStringLiteral("/OCR_FUSION.txt")), fusion);
}

TEST_F(StepFiveTest, NineFailuresListTheFirstEight)
{
    const QString pdfDir = mkdir(QStringLiteral("Abimes/PDF"));
    QStringList pdfs;
    for (int i = 1; i <= 9; ++i)
        writeFile(pdfDir + QStringLiteral("/bad%1.pdf").arg(i), "%PDF-1.4\nceci n'est pas un PDF\n");
    const filing::etape5::Summary s = filing::etape5::run(filing::etape5::list_pdfs(pdfDir), pdfDir);
    EXPECT_EQ(s.ocr, 0);
    EXPECT_EQ(s.ignored, 0);
    ASSERT_EQ(s.failures.size(), 9);
    EXPECT_TRUE(s.failures[0].startsWith(QStringLiteral("bad1.pdf : "))) << s.failures[0].toStdString();
    const QString summary = filing::etape5::summary_text(s);
    EXPECT_TRUE(summary.contains(QStringLiteral("\n\nErreurs (max 8) :\n- bad1.pdf : ")));
    EXPECT_TRUE(summary.contains(QStringLiteral("\n- bad8.pdf : ")));
    EXPECT_FALSE(summary.contains(QStringLiteral("bad9.pdf")));
    EXPECT_TRUE(summary.endsWith(QStringLiteral("\n\nDossier :\n") + s.ocrFolder));
    EXPECT_TRUE(filesIn(s.ocrFolder).isEmpty()) << filesIn(s.ocrFolder).join(", ").toStdString();
}

}  // namespace

namespace {

TEST_F(StepFiveTest, CommandLineRunsTheStepAndPrintsTheSummary)
{
    const QString pdfDir = mkdir(QStringLiteral("Cli/PDF"));
    writeFile(pdfDir + QStringLiteral("/lettre.pdf"), test::scanPdf({{QStringLiteral("Lettre recommandée KILO")}}, tmp()));
    auto run = [](const QStringList& args) {
        QProcess p;
        p.start(QStringLiteral(BRIEVON_CLI_PATH), args);
        EXPECT_TRUE(p.waitForFinished(120000));
        return std::make_pair(p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()));
    };
    const auto [rc, out] = run({QStringLiteral("ocr"), pdfDir});
    EXPECT_EQ(rc, 0);
    const QString ocrDir = QDir::cleanPath(tmp() + QStringLiteral("/Cli/OCR"));
    EXPECT_EQ(out, QStringLiteral("OCR terminé ✅\n\nDocuments OCRisés : 1\nIgnorés (déjà OCR / vides) : 0\n\nDossier :\n") + ocrDir
                       + QStringLiteral("\n"));
    EXPECT_TRUE(text(ocrDir + QStringLiteral("/lettre_OCR.txt")).contains(QStringLiteral("KILO")));
    EXPECT_TRUE(QFileInfo::exists(ocrDir + QStringLiteral("/OCR_FUSION.txt")));
    EXPECT_EQ(run({QStringLiteral("ocr"), ocrDir}), std::make_pair(0, QStringLiteral("Aucun PDF à OCRiser.\n")));
    EXPECT_EQ(run({QStringLiteral("ocr"), tmp() + QStringLiteral("/absent")}).first, 1);
}

}  // namespace

namespace {

// Run in a child process by ARunningWorkerDoesNotHoldTheProgram: starts a long run and
// lets the program end at once.
TEST_F(StepFiveTest, ExitHelperStartsALongRun)
{
    const QString folder = qEnvironmentVariable("BRV_STEP5_EXIT_HELPER");
    if (folder.isEmpty())
        GTEST_SKIP() << "helper of another test";
    test::ScriptedDialogs dialogs;
    filing::etape5_ocr_pdfs(folder);
    EXPECT_EQ(filing::etape5::running_count(), 1);
    std::fputs("started\n", stdout);
    std::fflush(stdout);
    // The fixture does not wait for this run: the program ends while it goes on.
}

TEST_F(StepFiveTest, ARunningWorkerDoesNotHoldTheProgram)
{
    const QString pdfDir = mkdir(QStringLiteral("Long/PDF"));
    const QByteArray page = test::scanPdf({{QStringLiteral("Page longue")}}, tmp());
    for (int i = 1; i <= 12; ++i)
        writeFile(pdfDir + QStringLiteral("/doc%1.pdf").arg(i, 2, 10, QLatin1Char('0')), page);
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("BRV_STEP5_EXIT_HELPER"), pdfDir);
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=StepFiveTest.ExitHelperStartsALongRun")});
    ASSERT_TRUE(child.waitForFinished(60000));
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0);
    EXPECT_TRUE(QString::fromUtf8(child.readAllStandardOutput()).contains(QStringLiteral("started")));
    // The run was abandoned: not every PDF got its outputs.
    const QStringList done = QDir(tmp() + QStringLiteral("/Long/OCR")).entryList({QStringLiteral("*_OCR.txt")}, QDir::Files);
    EXPECT_LT(done.size(), 12) << done.join(", ").toStdString();
}

}  // namespace
