#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include "core/errors.h"
#include "engines/pdf_writer.h"
#include "engines/poppler.h"
#include "support/fixtures.h"

using namespace brv;

namespace {

class PopplerTest : public test::PrivateHomeTest {
protected:
    void TearDown() override
    {
        engines::set_poppler_candidate_dirs_for_testing(std::nullopt);
        test::PrivateHomeTest::TearDown();
    }

    // A PDF whose page i (from 1) is 100 + 10 * i points wide, so the rendered width
    // tells the page.
    QString pagedPdf(int pages)
    {
        engines::PdfWriter pdf;
        for (int i = 1; i <= pages; ++i) {
            pdf.addPage(100 + 10 * i, 100);
            pdf.drawText(10, 50, QStringLiteral("%1").arg(i));
        }
        return writeFile(tmp() + QStringLiteral("/doc.pdf"), pdf.toBytes());
    }

    QStringList leftoverTempFolders() const
    {
        return QDir(tmp()).entryList({QStringLiteral("brvn_pdf_*")}, QDir::Dirs | QDir::Hidden);
    }

    QString fakeTool(const QString& dir, const QByteArray& script)
    {
        const QString path = writeFile(dir + QStringLiteral("/pdftoppm"), script);
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }
};

TEST_F(PopplerTest, FindsTheInstalledPdftoppmByAbsolutePath)
{
    const QString exe = engines::_poppler_pdftoppm_path();
    ASSERT_FALSE(exe.isEmpty());
    EXPECT_TRUE(QFileInfo(exe).isAbsolute());
    EXPECT_EQ(QFileInfo(exe).fileName(), "pdftoppm");
    EXPECT_EQ(QFileInfo(exe).absolutePath(), engines::_get_poppler_bin_dir());
}

TEST_F(PopplerTest, TwelvePagesComeBackInPageOrder)
{
    const QString pdf = pagedPdf(12);
    const auto images = engines::pdf_to_images_poppler(pdf, 72);
    ASSERT_EQ(images.size(), 12u);
    for (int i = 0; i < 12; ++i) {
        EXPECT_NEAR(images[size_t(i)].width, 100 + 10 * (i + 1), 1) << "page " << i + 1;
        EXPECT_FALSE(images[size_t(i)].isNull());
    }
    EXPECT_TRUE(leftoverTempFolders().isEmpty());
}

TEST_F(PopplerTest, PageWindowRendersOnlyThosePages)
{
    const QString pdf = pagedPdf(12);
    const auto images = engines::pdf_to_images_poppler(pdf, 72, {9, 11});
    ASSERT_EQ(images.size(), 3u);
    EXPECT_NEAR(images[0].width, 190, 1);
    EXPECT_NEAR(images[2].width, 210, 1);

    const QString prefix = tmp() + QStringLiteral("/out/p");
    QDir().mkpath(tmp() + QStringLiteral("/out"));
    engines::_run_pdftoppm_to_pngs(pdf, prefix, 36, {2, 3});
    EXPECT_EQ(QDir(tmp() + QStringLiteral("/out")).entryList(QDir::Files, QDir::Name),
              QStringList({"p-02.png", "p-03.png"}));
}

TEST_F(PopplerTest, SearchPathIsNeverUsed)
{
    // pdftoppm is on PATH (/usr/bin), but no candidate folder holds it.
    engines::set_poppler_candidate_dirs_for_testing(QStringList{tmp() + QStringLiteral("/nothing"), QStringLiteral("relative/bin")});
    EXPECT_TRUE(engines::_get_poppler_bin_dir().isEmpty());
    EXPECT_TRUE(engines::_poppler_pdftoppm_path().isEmpty());
    const QString pdf = pagedPdf(1);
    try {
        engines::pdf_to_images_poppler(pdf, 72);
        FAIL() << "no error";
    } catch (const core::UserError& e) {
        EXPECT_EQ(e.text(), "Poppler introuvable: pdftoppm non trouvé (chemin absolu).");
    }
    EXPECT_TRUE(leftoverTempFolders().isEmpty());
}

TEST_F(PopplerTest, FirstCandidateFolderHoldingTheToolWins)
{
    const QString a = tmp() + QStringLiteral("/a"), b = tmp() + QStringLiteral("/b");
    QDir().mkpath(a);
    fakeTool(b, "#!/bin/sh\nexit 0\n");
    engines::set_poppler_candidate_dirs_for_testing(QStringList{a, b, QStringLiteral("/usr/bin")});
    EXPECT_EQ(engines::_get_poppler_bin_dir(), b);
    // That tool writes nothing.
    try {
        engines::pdf_to_images_poppler(pagedPdf(1), 72);
        FAIL() << "no error";
    } catch (const core::UserError& e) {
        EXPECT_EQ(e.text(), "pdftoppm n'a produit aucune image (0 page ? PDF protégé ?).");
    }
    EXPECT_TRUE(leftoverTempFolders().isEmpty());
}

TEST_F(PopplerTest, FailureCarriesExitCodeAndErrorStream)
{
    const QString bad = writeFile(tmp() + QStringLiteral("/bad.pdf"), "not a pdf at all");
    try {
        engines::pdf_to_images_poppler(bad, 72);
        FAIL() << "no error";
    } catch (const core::UserError& e) {
        EXPECT_TRUE(e.text().startsWith("pdftoppm a échoué (code 1).\n")) << e.text().toStdString();
        EXPECT_GT(e.text().size(), QStringLiteral("pdftoppm a échoué (code 1).\n").size());
    }
    EXPECT_TRUE(leftoverTempFolders().isEmpty());

    // Standard output stands in when the error stream is empty.
    const QString dir = tmp() + QStringLiteral("/tool");
    fakeTool(dir, "#!/bin/sh\necho '  sortie seule  '\nexit 3\n");
    engines::set_poppler_candidate_dirs_for_testing(QStringList{dir});
    try {
        engines::_run_pdftoppm_to_pngs(bad, tmp() + QStringLiteral("/x"), 200);
        FAIL() << "no error";
    } catch (const core::UserError& e) {
        EXPECT_EQ(e.text(), "pdftoppm a échoué (code 3).\nsortie seule");
    }
}

}  // namespace
