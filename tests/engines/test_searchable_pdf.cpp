#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>


#include <atomic>
#include <map>
#include <string>
#include <vector>

#include "core/errors.h"
#include "engines/pdf_pages.h"
#include "engines/searchable_pdf.h"
#include "filing/test_step5_pages.h"
#include "support/fixtures.h"
#include "support/pdf_fixtures.h"

using namespace brv;

namespace {

struct ProgramRun {
    int code = -1;
    QString out, err;
};

ProgramRun runProgram(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    EXPECT_TRUE(p.waitForFinished(120000));
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
}

const auto& rawImages = test::pdfRawImages;
const auto& imageList = test::pdfImageList;

class SearchablePdfTest : public test::PrivateHomeTest {
protected:
    QString scan(const QString& name, const std::vector<QStringList>& pages)
    {
        return writeFile(QDir(tmp()).filePath(name), test::scanPdf(pages, tmp()));
    }
    QStringList filesIn(const QString& dir) const { return QDir(dir).entryList(QDir::Files | QDir::Hidden, QDir::Name); }
    QStringList leftoverWorkDirs() const
    {
        return QDir(QDir::tempPath()).entryList({QStringLiteral("brvn_cherchable_*")}, QDir::Dirs);
    }
};

TEST_F(SearchablePdfTest, ScanGetsATextLayerOverItsUnchangedPages)
{
    const QString src = scan(QStringLiteral("Relevé mars.pdf"),
                             {{QStringLiteral("Première page ALPHA"), QStringLiteral("Réclamation déposée à Besançon")},
                              {QStringLiteral("Deuxième page BRAVO")}});
    const QByteArray before = readFile(src);
    const QStringList workBefore = leftoverWorkDirs();
    std::atomic_int calls{0};
    const engines::SearchableOutcome r = engines::make_searchable_pdf(src, {}, [&](int, int total) {
        EXPECT_EQ(total, 2);
        ++calls;
    });
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(r.path, QDir(tmp()).filePath(QStringLiteral("Relevé mars_CHERCHABLE.pdf")));
    EXPECT_EQ(r.pages, 2);
    EXPECT_EQ(r.recognised, 2);
    EXPECT_EQ(r.kept, 0);
    EXPECT_EQ(readFile(src), before);  // the source is left as it was

    // The words are found on their own page.
    const QString page1 = test::pdfText(r.path, 1), page2 = test::pdfText(r.path, 2);
    EXPECT_TRUE(page1.contains(QStringLiteral("ALPHA"))) << page1.toStdString();
    EXPECT_TRUE(page1.contains(QStringLiteral("Besançon"))) << page1.toStdString();
    EXPECT_FALSE(page1.contains(QStringLiteral("BRAVO")));
    EXPECT_TRUE(page2.contains(QStringLiteral("BRAVO"))) << page2.toStdString();
    // Same pages, same images byte for byte, a clean file.
    EXPECT_EQ(engines::pdf_page_count(r.path), 2);
    EXPECT_EQ(rawImages(r.path), rawImages(src));
    EXPECT_EQ(imageList(r.path), imageList(src));
    EXPECT_EQ(imageList(src).size(), 2);
    const ProgramRun check = runProgram(QStringLiteral("qpdf"), {QStringLiteral("--check"), r.path});
    EXPECT_EQ(check.code, 0) << check.out.toStdString() << check.err.toStdString();
    EXPECT_FALSE(check.out.contains(QStringLiteral("WARNING"))) << check.out.toStdString();
    EXPECT_EQ(leftoverWorkDirs(), workBefore);

    // A second copy takes the next free name.
    EXPECT_EQ(engines::make_searchable_pdf(src).path, QDir(tmp()).filePath(QStringLiteral("Relevé mars_CHERCHABLE_2.pdf")));
}

TEST_F(SearchablePdfTest, AStoppedCopyWritesNothing)
{
    // Pages a stop leaves unread must not pass for pages kept as they are.
    const QString src = scan(QStringLiteral("arrêt.pdf"), {{QStringLiteral("Page UN")}, {QStringLiteral("Page DEUX")}});
    const QStringList workBefore = leftoverWorkDirs();
    std::atomic_bool stop{false};
    const engines::SearchableOutcome r = engines::make_searchable_pdf(
        src, {}, [&](int, int) { stop = true; }, engines::OcrPriority::Interactive, &stop);
    EXPECT_TRUE(r.cancelled);
    EXPECT_TRUE(r.path.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(QDir(tmp()).filePath(QStringLiteral("arrêt_CHERCHABLE.pdf"))));
    EXPECT_EQ(leftoverWorkDirs(), workBefore);
}

TEST_F(SearchablePdfTest, PageWithTextIsKeptAsItIs)
{
    const QString textPage = writeFile(tmp() + QStringLiteral("/texte.pdf"), test::textPdf({{QStringLiteral("TEXTE NATIF")}}));
    const QString scanPage = scan(QStringLiteral("scan.pdf"), {{QStringLiteral("Courrier TANGO reçu")}});
    const QString mixed = writeFile(tmp() + QStringLiteral("/mixte.pdf"), engines::merge_pdfs({textPage, scanPage}));
    const QString out = tmp() + QStringLiteral("/sortie/mixte cherchable.pdf");
    QDir().mkpath(QFileInfo(out).absolutePath());
    const engines::SearchableOutcome r = engines::make_searchable_pdf(mixed, out);
    EXPECT_EQ(r.path, out);
    EXPECT_EQ(r.kept, 1);
    EXPECT_EQ(r.recognised, 1);
    EXPECT_EQ(test::pdfText(out, 1), test::pdfText(mixed, 1));
    EXPECT_TRUE(test::pdfText(out, 2).contains(QStringLiteral("TANGO")));
    EXPECT_EQ(rawImages(out), rawImages(mixed));
}

TEST_F(SearchablePdfTest, RefusalsLeaveNothingBehind)
{
    const QString src = scan(QStringLiteral("lettre.pdf"), {{QStringLiteral("Lettre KILO")}});
    const QString taken = writeFile(tmp() + QStringLiteral("/pris.pdf"), "déjà là");
    const QString damaged = writeFile(tmp() + QStringLiteral("/abime.pdf"), "%PDF-1.4\nceci n'est pas un PDF\n");
    const QStringList workBefore = leftoverWorkDirs();
    struct Case {
        QString source, out, expected;
    };
    const std::vector<Case> cases{
        {src, taken, QStringLiteral("Le fichier « %1 » existe déjà : il n'est pas remplacé. Choisis un autre nom.").arg(taken)},
        {damaged, {}, QStringLiteral("Le PDF « abime.pdf » est endommagé ou n'est pas un PDF valide.")},
        {tmp() + QStringLiteral("/absent.pdf"), {}, QStringLiteral("Le fichier PDF « absent.pdf » est introuvable ou illisible.")},
    };
    const QStringList filesBefore = filesIn(tmp());
    for (const Case& c : cases) {
        try {
            engines::make_searchable_pdf(c.source, c.out);
            ADD_FAILURE() << "no error for " << c.source.toStdString();
        } catch (const core::UserError& e) {
            EXPECT_EQ(e.text(), c.expected);
        }
    }
    EXPECT_EQ(readFile(taken), QByteArray("déjà là"));
    EXPECT_EQ(filesIn(tmp()), filesBefore);
    EXPECT_EQ(leftoverWorkDirs(), workBefore);
}

TEST_F(SearchablePdfTest, CommandLinePrintsThePathAndRefusesAnExistingOutput)
{
    const QString src = scan(QStringLiteral("acte.pdf"), {{QStringLiteral("Acte de vente ZOULOU")}});
    const ProgramRun ok = runProgram(QStringLiteral(BRIEVON_CLI_PATH), {QStringLiteral("searchable"), src});
    const QString expected = QDir(tmp()).filePath(QStringLiteral("acte_CHERCHABLE.pdf"));
    EXPECT_EQ(ok.code, 0) << ok.err.toStdString();
    EXPECT_EQ(ok.out, expected + QStringLiteral("\n"));
    EXPECT_TRUE(test::pdfText(expected).contains(QStringLiteral("ZOULOU")));
    // Tesseract's own notes at exit never reach the user.
    EXPECT_FALSE(ok.err.contains(QStringLiteral("LEAK"))) << ok.err.toStdString();

    const ProgramRun refused = runProgram(QStringLiteral(BRIEVON_CLI_PATH), {QStringLiteral("searchable"), src, expected});
    EXPECT_EQ(refused.code, 1);
    EXPECT_TRUE(refused.out.isEmpty());
    EXPECT_TRUE(refused.err.contains(QStringLiteral("existe déjà"))) << refused.err.toStdString();
    EXPECT_EQ(runProgram(QStringLiteral(BRIEVON_CLI_PATH), {QStringLiteral("searchable")}).code, 2);
}

}  // namespace

// A scan whose image the pages take from the page tree keeps it: the text layer is laid
// over the page without leaving it with only its own (missing) resources.
TEST_F(SearchablePdfTest, PagesWithInheritedResourcesKeepTheirImages)
{
    const QByteArray bytes = test::scanPdf({{QStringLiteral("Courrier HÉRITÉ")}}, tmp());
    QPDF q;
    q.processMemoryFile("scan", bytes.constData(), size_t(bytes.size()));
    std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(q).getAllPages();
    q.getRoot().getKey("/Pages").replaceKey("/Resources", pages.front().getObjectHandle().getKey("/Resources"));
    pages.front().getObjectHandle().removeKey("/Resources");
    const QString src = QDir(tmp()).filePath(QStringLiteral("herite.pdf"));
    QPDFWriter w(q, QFile::encodeName(src).constData());
    w.write();
    const engines::SearchableOutcome r = engines::make_searchable_pdf(src);
    EXPECT_EQ(imageList(r.path), imageList(src));
    EXPECT_EQ(imageList(r.path).size(), 1);
    EXPECT_TRUE(test::pdfText(r.path).contains(QStringLiteral("Courrier"))) << test::pdfText(r.path).toStdString();
}
