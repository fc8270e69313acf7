#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QThread>
#include <gtest/gtest.h>
#include <hpdf.h>
#include <csignal>
#include <random>

#include "support/fixtures.h"
#include "support/scripted_dialogs.h"
#include "toolbox/compress.h"
#include "engines/pdf_pages.h"
#include "support/pdf_fixtures.h"

using namespace brv;
using brv::test::PrivateHomeTest;
using brv::test::ScriptedDialogs;

namespace {

QByteArray bigImagePdf(int w = 1600, int h = 1200) { return test::makeImagePdf(w, h); }

class CompressTest : public PrivateHomeTest {
protected:
    QString gs() const
    {
        auto g = toolbox::_find_ghostscript();
        EXPECT_TRUE(g.has_value());
        return g.value_or(QString());
    }
};

TEST_F(CompressTest, SizeTexts)
{
    struct Case { std::optional<qint64> n; const char* text; } cases[] = {
        {std::nullopt, "0 o"}, {1023, "1023 o"}, {1024, "1,0 Ko"}, {1536, "1,5 Ko"},
        {1048575, "1024,0 Ko"}, {1048576, "1,0 Mo"}, {5 * 1048576 + 524288, "5,5 Mo"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(toolbox::_fmt_file_size(c.n), QString::fromUtf8(c.text));
}

TEST_F(CompressTest, GainTexts)
{
    const QString small = "\n\nCe PDF était déjà assez optimisé : le gain est faible.";
    struct Case { qint64 before, after; QString text; } cases[] = {
        {1000000, 985000, small},
        {1000000, 980000, small},
        {1000000, 600000, "\n\nGain : environ 40 %"},
        {1000, 875, "\n\nGain : environ 12 %"},   // 12.5 rounds to even
        {1000, 625, "\n\nGain : environ 38 %"},   // 37.5 rounds to even
        {1000, 2000, small},
        {0, 10, ""},
        {10, 0, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(toolbox::_compression_gain_text(c.before, c.after), c.text) << c.before << " " << c.after;
}

TEST_F(CompressTest, ErrorMessages)
{
    struct Case { const char* err; int rc; const char* msg; } cases[] = {
        {"  ", 1, "La compression a échoué. Réessayez avec un autre PDF."},
        {"This file requires a PASSWORD", 1, "Ce PDF est protégé par un mot de passe. La compression n'est pas possible."},
        {"file is Encrypted", 1, "Ce PDF est protégé par un mot de passe. La compression n'est pas possible."},
        {"digital signature found", 1, "Ce PDF semble signé numériquement. La compression peut être bloquée."},
        {"Permission denied", 1, "Impossible d'écrire le fichier compressé. Vérifiez les droits du dossier."},
        {"Error: /undefinedfile in (x)", 1, "Fichier PDF invalide ou illisible."},
        {"already optimized", 1, "Ce PDF semble déjà optimisé. Le gain de taille peut être faible."},
        {"something else", 1, "La compression a échoué. Vérifiez que le fichier est un PDF valide."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(toolbox::_ghostscript_compress_error_message(QString::fromUtf8(c.err), c.rc), QString::fromUtf8(c.msg)) << c.err;
}

TEST_F(CompressTest, CompressesTwiceWithNumberedNamesAndLeavesSourceAlone)
{
    const QString src = writeFile(tmp() + "/rapport.pdf", bigImagePdf());
    const QDateTime mtime = QFileInfo(src).lastModified();
    const qint64 size = QFileInfo(src).size();
    EXPECT_EQ(toolbox::_compress_pdf_output_path(src), tmp() + "/rapport_COMPRESSE.pdf");

    auto r1 = toolbox::compress_pdf_file(gs(), src, "/screen");
    ASSERT_TRUE(r1.ok) << r1.message.toStdString();
    EXPECT_EQ(r1.output_path, tmp() + "/rapport_COMPRESSE.pdf");
    EXPECT_TRUE(r1.message.startsWith("Compression terminée ✅\n\nFichier d'origine (inchangé) :\nrapport.pdf ("));
    EXPECT_TRUE(r1.message.contains("\n\nGain : environ ")) << r1.message.toStdString();
    EXPECT_TRUE(r1.message.endsWith("\n\nDossier :\n" + tmp()));
    EXPECT_EQ(toolbox::_compress_pdf_output_path(src), tmp() + "/rapport_COMPRESSE_2.pdf");

    auto r2 = toolbox::compress_pdf_file(gs(), src, "/ebook");
    ASSERT_TRUE(r2.ok);
    EXPECT_EQ(r2.output_path, tmp() + "/rapport_COMPRESSE_2.pdf");
    EXPECT_EQ(QFileInfo(src).size(), size);
    EXPECT_EQ(QFileInfo(src).lastModified(), mtime);
}

TEST_F(CompressTest, PasswordProtectedPdfGivesPasswordMessageAndNoOutput)
{
    const QString plain = writeFile(tmp() + "/plain.pdf", bigImagePdf(200, 150));
    const QString locked = tmp() + "/secret.pdf";
    ASSERT_EQ(QProcess::execute("qpdf", {"--encrypt", "user", "owner", "256", "--", plain, locked}), 0);
    auto r = toolbox::compress_pdf_file(gs(), locked, "/ebook");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "Ce PDF est protégé par un mot de passe. La compression n'est pas possible.");
    EXPECT_TRUE(QDir(tmp()).entryList({"*_COMPRESSE*"}).isEmpty());
}

TEST_F(CompressTest, DamagedPdfThatGhostscriptCannotOpenIsAFailure)
{
    // Ghostscript exits with 0 here and writes a blank page; its complaint is on stdout.
    const QString src = writeFile(tmp() + "/abime.pdf", "%PDF-1.4\nthis is not really a pdf\n%%EOF\n");
    auto r = toolbox::compress_pdf_file(gs(), src, "/ebook");
    EXPECT_FALSE(r.ok) << r.message.toStdString();
    EXPECT_EQ(r.message, "La compression a échoué. Vérifiez que le fichier est un PDF valide.");
    EXPECT_TRUE(QDir(tmp()).entryList({"*_COMPRESSE*"}).isEmpty());
}

TEST_F(CompressTest, TimeoutRemovesPartialOutputAndNoStartGivesItsMessage)
{
    const QString src = writeFile(tmp() + "/big.pdf", bigImagePdf());
    auto r = toolbox::compress_pdf_file(gs(), src, "/ebook", 1);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "La compression a pris trop de temps. Réessayez avec un PDF plus petit.");
    EXPECT_TRUE(QDir(tmp()).entryList({"*_COMPRESSE*"}).isEmpty());

    auto r2 = toolbox::compress_pdf_file(tmp() + "/no-such-gs", src, "/ebook");
    EXPECT_FALSE(r2.ok);
    EXPECT_EQ(r2.message, "La compression n'a pas pu être lancée.");
}

// A stand-in for Ghostscript: records its environment, starts a grandchild that would
// outlive it, then waits (or writes a PDF when told to).
QString fakeGhostscript(const QString& dir)
{
    const QString path = dir + "/fake-gs";
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write("#!/bin/sh\n"
            "env > \"$(dirname \"$0\")/gs-env.txt\"\n"
            "sleep 300 &\n"
            "echo $! > \"$(dirname \"$0\")/gs-grandchild.pid\"\n"
            "exec sleep 300\n");
    f.close();
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

bool processAlive(qint64 pid)
{
    // A zombie (ended, not yet reaped by its parent) counts as gone.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray s = stat.readAll();
    const qsizetype close = s.lastIndexOf(')');
    return close > 0 && s.mid(close + 2, 1) != "Z";
}

TEST_F(CompressTest, EmptyOrNonPdfSourcesAreRefusedBeforeGhostscriptRuns)
{
    const QString gsDir = tmp() + "/gs";
    QDir().mkpath(gsDir);
    const QString fake = fakeGhostscript(gsDir);
    for (const QByteArray& content : {QByteArray(), QByteArray("Bonjour, ceci est un texte."), QByteArray("\x89PNG\r\n")}) {
        SCOPED_TRACE(content.size());
        const QString src = writeFile(tmp() + "/vide.pdf", content);
        const auto r = toolbox::compress_pdf_file(fake, src, "/ebook", 20000);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.message, "Veuillez sélectionner un fichier PDF valide.");
        EXPECT_FALSE(QFileInfo::exists(gsDir + "/gs-env.txt"));
        EXPECT_TRUE(QDir(tmp()).entryList({"*_COMPRESSE*"}).isEmpty());

        ScriptedDialogs dlg;
        dlg.answerFile(src);
        toolbox::compresser_pdf();
        ASSERT_EQ(dlg.callsOf("error").size(), 1u);
        EXPECT_EQ(dlg.callsOf("error")[0].text, "Veuillez sélectionner un fichier PDF valide.");
        EXPECT_TRUE(dlg.callsOf("exec").empty());
    }
}

// On time-out the whole process group of Ghostscript ends, and it never saw a secret.
TEST_F(CompressTest, TimedOutGhostscriptEndsWithItsChildrenAndGetsNoSecret)
{
    const QString gsDir = tmp() + "/gs";
    QDir().mkpath(gsDir);
    const QString fake = fakeGhostscript(gsDir);
    const QString src = writeFile(tmp() + "/petit.pdf", bigImagePdf(100, 80));
    qputenv("PROTON_BRIDGE_PASS", "mot-de-passe-du-bridge");
    qputenv("BRV_TEST_OAUTH_TOKEN", "jeton");
    const auto r = toolbox::compress_pdf_file(fake, src, "/ebook", 1500);
    qunsetenv("PROTON_BRIDGE_PASS");
    qunsetenv("BRV_TEST_OAUTH_TOKEN");
    EXPECT_EQ(r.message, "La compression a pris trop de temps. Réessayez avec un PDF plus petit.");
    const QByteArray env = readFile(gsDir + "/gs-env.txt");
    EXPECT_TRUE(env.contains("HOME=")) << env.toStdString();
    EXPECT_FALSE(env.contains("mot-de-passe-du-bridge"));
    EXPECT_FALSE(env.contains("PROTON_BRIDGE_PASS"));
    EXPECT_FALSE(env.contains("jeton"));
    const qint64 grandchild = readFile(gsDir + "/gs-grandchild.pid").trimmed().toLongLong();
    ASSERT_GT(grandchild, 0);
    for (int i = 0; i < 50 && processAlive(grandchild); ++i)
        QThread::msleep(100);
    EXPECT_FALSE(processAlive(grandchild));
}

// A command-line compress stopped by SIGTERM (or Ctrl-C) takes Ghostscript and its
// children with it; killed outright, it still takes Ghostscript.
TEST_F(CompressTest, AStoppedCommandLineCompressLeavesNoGhostscriptRunning)
{
    for (const int sig : {SIGTERM, SIGKILL}) {
        SCOPED_TRACE(sig);
        const QString gsDir = tmp() + QStringLiteral("/gs%1").arg(sig);
        QDir().mkpath(gsDir);
        const QString fake = fakeGhostscript(gsDir);
        ASSERT_TRUE(QFile::rename(fake, gsDir + "/gs"));
        QFile::remove(gsDir + "/gs-grandchild.pid");
        const QString src = writeFile(tmp() + "/doc.pdf", bigImagePdf(100, 80));
        QProcess cli;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("PATH", gsDir + ":" + env.value("PATH"));
        cli.setProcessEnvironment(env);
        cli.start(QStringLiteral(BRIEVON_CLI_PATH), {QStringLiteral("compress"), src});
        ASSERT_TRUE(cli.waitForStarted());
        for (int i = 0; i < 100 && readFile(gsDir + "/gs-grandchild.pid").trimmed().isEmpty(); ++i)
            QThread::msleep(100);
        const qint64 grandchild = readFile(gsDir + "/gs-grandchild.pid").trimmed().toLongLong();
        ASSERT_GT(grandchild, 0);
        // The fake Ghostscript is the grandchild's parent.
        QFile stat(QStringLiteral("/proc/%1/stat").arg(grandchild));
        ASSERT_TRUE(stat.open(QIODevice::ReadOnly));
        const QByteArray st = stat.readAll();
        const qint64 gsPid = st.mid(st.lastIndexOf(')') + 4).split(' ').value(0).toLongLong();
        ASSERT_GT(gsPid, 1);
        ::kill(pid_t(cli.processId()), sig);
        ASSERT_TRUE(cli.waitForFinished(10000));
        bool gone = false;
        for (int i = 0; i < 50 && !gone; ++i) {
            gone = !processAlive(gsPid) && (sig == SIGKILL || !processAlive(grandchild));
            if (!gone)
                QThread::msleep(100);
        }
        EXPECT_TRUE(gone);
        if (processAlive(grandchild))
            ::kill(pid_t(grandchild), SIGKILL);
        EXPECT_TRUE(QDir(tmp()).entryList({"*_COMPRESSE*"}).isEmpty());
    }
}

TEST_F(CompressTest, ToolRejectsNonPdfBeforeAskingLevel)
{
    const QString txt = writeFile(tmp() + "/notes.txt", "x");
    ScriptedDialogs dlg;
    dlg.answerFile(txt);
    toolbox::compresser_pdf();
    ASSERT_EQ(dlg.callsOf("error").size(), 1u);
    EXPECT_EQ(dlg.callsOf("error")[0].title, "Compresser PDF");
    EXPECT_EQ(dlg.callsOf("error")[0].text, "Veuillez sélectionner un fichier PDF valide.");
    EXPECT_TRUE(dlg.callsOf("exec").empty());
}

TEST_F(CompressTest, LevelDialogCancelRunsNothingAndChoiceIsReturned)
{
    const QString src = writeFile(tmp() + "/rapport.pdf", bigImagePdf(200, 150));
    ScriptedDialogs dlg;
    dlg.answerFile(src).answerExec([](QDialog* d) {
        EXPECT_EQ(d->windowTitle(), "Niveau de compression");
        EXPECT_TRUE(d->findChild<QRadioButton*>("levelebook")->isChecked());
        d->findChild<QPushButton*>("annuler")->click();
        return d->result();
    });
    toolbox::compresser_pdf();
    EXPECT_TRUE(dlg.callsOf("info").empty());
    EXPECT_TRUE(dlg.callsOf("error").empty());
    EXPECT_TRUE(QDir(tmp()).entryList({"*_COMPRESSE*"}).isEmpty());

    dlg.answerFile(src).answerExec([](QDialog* d) {
        d->findChild<QRadioButton*>("levelscreen")->setChecked(true);
        d->findChild<QPushButton*>("compresser")->click();
        return d->result();
    });
    toolbox::compresser_pdf();
    ASSERT_EQ(dlg.callsOf("info").size(), 1u);
    EXPECT_EQ(dlg.callsOf("info")[0].title, "Compresser PDF");
    EXPECT_TRUE(QFileInfo::exists(tmp() + "/rapport_COMPRESSE.pdf"));
}

TEST_F(CompressTest, InstallDialogOffersDownloadAndRetry)
{
    ScriptedDialogs dlg;
    dlg.openResult = false;
    dlg.answerExec([](QDialog* d) {
        EXPECT_EQ(d->windowTitle(), "Compression PDF");
        d->findChild<QPushButton*>("telecharger")->click();
        EXPECT_TRUE(d->isVisible() || d->result() == 0);  // stays open
        d->findChild<QPushButton*>("reessayer")->click();
        return d->result();
    });
    EXPECT_TRUE(toolbox::_show_ghostscript_install_popup_windows(nullptr));
    ASSERT_EQ(dlg.callsOf("url").size(), 1u);
    ASSERT_EQ(dlg.callsOf("error").size(), 1u);
    EXPECT_EQ(dlg.callsOf("error")[0].title, "Ghostscript");
    EXPECT_EQ(dlg.callsOf("error")[0].text, "Impossible d'ouvrir la page de téléchargement.");
}

// A stand-in for Ghostscript: notes each run, and writes twice its input as the output.
QString doublingGhostscript(const QString& dir)
{
    const QString path = dir + "/gs";
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write("#!/bin/sh\necho run >> \"$0.ran\"\nfor a in \"$@\"; do case \"$a\" in -sOutputFile=*) out=\"${a#-sOutputFile=}\";; esac; "
            "in=\"$a\"; done\ncat \"$in\" \"$in\" > \"$out\"\n");
    f.close();
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

// A signed PDF is refused before Ghostscript runs: its rewrite would void the signature.
TEST_F(CompressTest, SignedPdfIsRefusedBeforeGhostscriptRuns)
{
    const QString gsPath = doublingGhostscript(tmp());
    const QString src = writeFile(tmp() + "/docs/acte signe.pdf", test::makeSignedPdf());
    EXPECT_TRUE(engines::pdf_is_signed(src));
    EXPECT_FALSE(engines::pdf_is_signed(writeFile(tmp() + "/docs/simple.pdf", test::makeTextPdf("Simple", 1))));
    const toolbox::CompressOutcome r = toolbox::compress_pdf_file(gsPath, src, "/ebook");
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.message.contains("signé électroniquement : la compression invaliderait la signature")) << r.message.toStdString();
    EXPECT_FALSE(QFileInfo::exists(gsPath + ".ran")) << "Ghostscript was started";
    EXPECT_EQ(QDir(tmp() + "/docs").entryList(QDir::Files).size(), 2);
}

// A result that is not smaller than the source is not kept, and that is said.
TEST_F(CompressTest, ResultNotSmallerIsNotKept)
{
    const QString gsPath = doublingGhostscript(tmp());
    const QString src = writeFile(tmp() + "/docs/rapport.pdf", test::makeTextPdf("Rapport", 1));
    const toolbox::CompressOutcome r = toolbox::compress_pdf_file(gsPath, src, "/ebook");
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.no_gain);
    EXPECT_TRUE(r.message.contains("aucun gain : le fichier d'origine est conservé")) << r.message.toStdString();
    EXPECT_FALSE(r.message.contains("✅"));
    EXPECT_TRUE(QFileInfo::exists(gsPath + ".ran"));
    EXPECT_EQ(QDir(tmp() + "/docs").entryList(QDir::Files), QStringList{"rapport.pdf"});
    // The command line says it on its output and exits 0: nothing failed, nothing written.
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("PATH", tmp() + ":" + env.value("PATH"));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(BRIEVON_CLI_PATH), {"compress", src});
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    EXPECT_TRUE(QString::fromUtf8(p.readAllStandardOutput()).contains("aucun gain"));
    EXPECT_EQ(QDir(tmp() + "/docs").entryList(QDir::Files), QStringList{"rapport.pdf"});
}

}  // namespace
