#include <QFileInfo>
#include <QProcess>
#include <gtest/gtest.h>

#include "support/fixtures.h"
#include "support/pdf_fixtures.h"

using brv::test::PrivateHomeTest;

namespace {

struct CliRun {
    int code = -1;
    QString out, err;
};

class CliTest : public PrivateHomeTest {
protected:
    CliRun cli(const QStringList& args)
    {
        QProcess p;
        p.start(QStringLiteral(BRIEVON_CLI_PATH), args);
        EXPECT_TRUE(p.waitForFinished(180000));
        return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError())};
    }
};

TEST_F(CliTest, HelpListsCommandsAndUnknownCommandFails)
{
    const CliRun h = cli({"--help"});
    EXPECT_EQ(h.code, 0);
    for (const char* c : {"compress", "merge", "topdf"})
        EXPECT_TRUE(h.out.contains(QString::fromLatin1(c))) << c;
    const CliRun u = cli({"nope"});
    EXPECT_EQ(u.code, 2);
    EXPECT_TRUE(u.err.contains("Commande inconnue : nope"));
}

TEST_F(CliTest, MergeCompressAndTopdfPrintTheToolReports)
{
    const QString a = writeFile(tmp() + "/a.pdf", brv::test::makeTextPdf("A", 1));
    const QString b = writeFile(tmp() + "/b.pdf", brv::test::makeTextPdf("B", 2));
    const CliRun m = cli({"merge", tmp() + "/m.pdf", a, b});
    EXPECT_EQ(m.code, 0) << m.err.toStdString();
    EXPECT_EQ(m.out, "PDF généré ✅\n\n" + tmp() + "/m.pdf\n");
    EXPECT_EQ(brv::test::pdfInfoPages(tmp() + "/m.pdf"), 3);

    // A PDF that compression makes smaller (for one it would not, no copy is written).
    writeFile(tmp() + "/i.pdf", brv::test::makeImagePdf(400, 300));
    const CliRun c = cli({"compress", tmp() + "/i.pdf", "--level", "screen"});
    EXPECT_EQ(c.code, 0) << c.err.toStdString();
    EXPECT_TRUE(c.out.startsWith("Compression terminée ✅\n\nFichier d'origine (inchangé) :\ni.pdf (")) << c.out.toStdString();
    EXPECT_TRUE(QFileInfo::exists(tmp() + "/i_COMPRESSE.pdf"));
    EXPECT_EQ(cli({"compress", a, "--level", "bad"}).code, 2);

    const QString txt = writeFile(tmp() + "/note.txt", "Bonjour Maître");
    const CliRun t = cli({"topdf", txt});
    EXPECT_EQ(t.code, 0) << t.err.toStdString();
    EXPECT_EQ(t.out, "PDF créé ✅\n\n" + tmp() + "/note.pdf\n");
}

TEST_F(CliTest, TopdfUsesTheApplicationConfiguration)
{
    // A real DOCX, made by LibreOffice from a text file.
    const QString txt = writeFile(tmp() + "/src/note.txt", "Note au dossier Dupont");
    QProcess p;
    p.start("soffice", {"-env:UserInstallation=file://" + tmp() + "/lo_profile", "--headless", "--convert-to", "docx",
                        "--outdir", tmp(), txt});
    ASSERT_TRUE(p.waitForFinished(120000));
    ASSERT_TRUE(QFileInfo::exists(tmp() + "/note.docx"));
    env_.unset("BRIEVON_BASE");
    env_.unset("BRIEVON_CONFIG");
    const CliRun t = cli({"topdf", tmp() + "/note.docx"});
    EXPECT_EQ(t.code, 0) << t.err.toStdString();
    EXPECT_EQ(t.out, "PDF créé ✅\n\n" + tmp() + "/note.pdf\n");
    // The LibreOffice settings go to the application's file, not to a stray one in the home folder.
    EXPECT_FALSE(QFileInfo::exists(home() + "/brievon_local_config.json"));
    EXPECT_TRUE(readFile(home() + "/.config/brievon/user_config.json").contains("libreoffice_path"));
}

}  // namespace
