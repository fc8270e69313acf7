#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <gtest/gtest.h>

#include "support/fixtures.h"
#include "support/pdf_fixtures.h"
#include "support/scripted_dialogs.h"
#include "engines/libreoffice.h"
#include "toolbox/create_pdf.h"

using namespace brv;
using brv::test::PrivateHomeTest;
using brv::test::ScriptedDialogs;

namespace {

class CreatePdfTest : public PrivateHomeTest {
protected:
    QStringList leftovers() const
    {
        return QDir(tmp()).entryList({"BRVN_TMP_CREER_PDF_*"}, QDir::Dirs | QDir::NoDotAndDotDot);
    }
};

TEST_F(CreatePdfTest, NamesAndFilters)
{
    writeFile(tmp() + "/note.pdf", "x");
    EXPECT_EQ(toolbox::creer_pdf_output_path(tmp() + "/note.docx"), tmp() + "/note_2.pdf");
    writeFile(tmp() + "/note_2.pdf", "x");
    EXPECT_EQ(toolbox::creer_pdf_output_path(tmp() + "/note.docx"), tmp() + "/note_3.pdf");
    EXPECT_EQ(toolbox::creer_pdf_output_path(tmp() + "/autre.txt"), tmp() + "/autre.pdf");
    for (const char* f : {"a.DOCX", "b.csv", "c.odp", "d.xls"})
        EXPECT_TRUE(toolbox::creer_pdf_needs_libreoffice(QString::fromLatin1(f))) << f;
    for (const char* f : {"a.rtf", "b.txt", "c.pdf", "d.heic", "e"})
        EXPECT_FALSE(toolbox::creer_pdf_needs_libreoffice(QString::fromLatin1(f))) << f;
    EXPECT_TRUE(toolbox::creer_pdf_filter().startsWith("Tous fichiers supportés (*.pdf *.png"));
}

TEST_F(CreatePdfTest, PdfSourceGivesNumberedCopyAndRtfNeverAsksAboutLibreOffice)
{
    const QString src = writeFile(tmp() + "/acte.pdf", test::makeTextPdf("Acte", 2));
    const QByteArray before = readFile(src);
    ScriptedDialogs dlg;
    dlg.answerFile(src);
    toolbox::ouvrir_creer_pdf();
    ASSERT_EQ(dlg.callsOf("info").size(), 1u) << (dlg.calls().empty() ? "" : dlg.calls().back().text.toStdString());
    EXPECT_EQ(dlg.callsOf("info")[0].title, "Créer PDF");
    EXPECT_EQ(dlg.callsOf("info")[0].text, "PDF créé ✅\n\n" + tmp() + "/acte_2.pdf");
    EXPECT_EQ(readFile(tmp() + "/acte_2.pdf"), before);
    EXPECT_EQ(readFile(src), before);
    EXPECT_TRUE(leftovers().isEmpty());

    const QString rtf = writeFile(tmp() + "/lettre.rtf", "{\\rtf1\\ansi Bonjour Ma\\'eetre\\par}");
    dlg.clear();
    dlg.answerFile(rtf);
    toolbox::ouvrir_creer_pdf();
    for (const auto& c : dlg.calls())
        EXPECT_FALSE(c.title.contains("LibreOffice")) << c.title.toStdString();
    ASSERT_EQ(dlg.callsOf("info").size(), 1u);
    EXPECT_TRUE(test::pdfPageTexts(tmp() + "/lettre.pdf").join(" ").contains("Bonjour"));
}

TEST_F(CreatePdfTest, DocxBesideExistingPdfGivesSecondName)
{
    // A real DOCX made by LibreOffice from a text file.
    const QString txt = writeFile(tmp() + "/src/note.txt", "Note au dossier Dupont");
    QProcess p;
    p.start("soffice", {"-env:UserInstallation=file://" + tmp() + "/lo_profile", "--headless", "--convert-to", "docx",
                        "--outdir", tmp(), txt});
    ASSERT_TRUE(p.waitForFinished(120000));
    ASSERT_TRUE(QFileInfo::exists(tmp() + "/note.docx"));
    writeFile(tmp() + "/note.pdf", "existing");
    const auto r = toolbox::create_pdf_beside(tmp() + "/note.docx");
    ASSERT_EQ(r.kind, toolbox::CreatePdfOutcome::Created) << r.error.toStdString();
    EXPECT_EQ(r.output_path, tmp() + "/note_2.pdf");
    EXPECT_EQ(readFile(tmp() + "/note.pdf"), "existing");
    EXPECT_TRUE(test::pdfPageTexts(r.output_path).join(" ").contains("Dupont"));
    EXPECT_TRUE(leftovers().isEmpty());
}

TEST_F(CreatePdfTest, UnconvertibleFileGivesNothingGenerated)
{
    const QString src = writeFile(tmp() + "/donnees.bin", QByteArray(64, '\x01'));
    ScriptedDialogs dlg;
    dlg.answerFile(src);
    toolbox::ouvrir_creer_pdf();
    const auto errors = dlg.callsOf("error");
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.back().title, "Créer PDF");
    EXPECT_EQ(errors.back().text, "Aucun PDF n'a pu être généré à partir de ce fichier.");
    EXPECT_TRUE(QDir(tmp()).entryList({"*.pdf"}).isEmpty());
    EXPECT_TRUE(leftovers().isEmpty());
}

// A ".pdf" that is empty or of another kind is not copied beside itself as a "PDF".
TEST_F(CreatePdfTest, EmptyOrFakePdfGivesNothingGenerated)
{
    for (const QByteArray& content : {QByteArray(), QByteArray("bonjour")}) {
        SCOPED_TRACE(content.size());
        const QString src = writeFile(tmp() + "/faux.pdf", content);
        const toolbox::CreatePdfOutcome r = toolbox::create_pdf_beside(src);
        EXPECT_EQ(r.kind, toolbox::CreatePdfOutcome::NothingGenerated);
        EXPECT_EQ(QDir(tmp()).entryList({"*.pdf"}), QStringList{"faux.pdf"});
        EXPECT_TRUE(leftovers().isEmpty());
    }
}

TEST_F(CreatePdfTest, RefusedLibreOfficeEndsSilentlyAndWritesNothing)
{
    engines::set_soffice_candidates_for_testing(QStringList{tmp() + "/no/soffice"});
    const QString src = writeFile(tmp() + "/contrat.docx", "PK");
    ScriptedDialogs dlg;
    dlg.answerFile(src);
    // The download prompt of the LibreOffice check is declined.
    dlg.answerOkCancel(false);
    toolbox::ouvrir_creer_pdf();
    engines::set_soffice_candidates_for_testing(std::nullopt);
    for (const auto& c : dlg.calls())
        EXPECT_NE(c.title, "Créer PDF") << c.text.toStdString();
    EXPECT_TRUE(QDir(tmp()).entryList({"*.pdf"}).isEmpty());
    EXPECT_TRUE(leftovers().isEmpty());
}

}  // namespace
