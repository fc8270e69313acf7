#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <gtest/gtest.h>

#include "core/config.h"
#include "app/wiring.h"
#include "engines/libreoffice.h"
#include "support/fixtures.h"
#include "support/scripted_dialogs.h"

using namespace brv;

namespace {

const QString kDownloadText = QStringLiteral(
    "LibreOffice est nécessaire pour convertir les documents Office (DOC/DOCX/ODT…). \n\n"
    "1) Installe le paquet LibreOffice de ta distribution (par exemple : sudo apt install libreoffice)\n"
    "2) Reviens dans l'application\n\nClique OK pour ouvrir la page de téléchargement.");

class LibreOfficeTest : public test::PrivateHomeTest {
protected:
    void TearDown() override
    {
        engines::set_soffice_candidates_for_testing(std::nullopt);
        test::PrivateHomeTest::TearDown();
    }
    QString fakeSoffice(const QString& name = QStringLiteral("soffice"), bool executable = true)
    {
        const QString p = writeFile(tmp() + QStringLiteral("/lo/") + name, "#!/bin/sh\nexit 0\n");
        QFile::setPermissions(p, executable ? (QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)
                                            : (QFile::ReadOwner | QFile::WriteOwner));
        return p;
    }
    void setConfig(const QJsonObject& o) { core::_save_user_config(o); }
    QJsonObject config() const { return core::_load_user_config(); }
};

TEST_F(LibreOfficeTest, DetectionTakesTheFirstExecutableCandidate)
{
    const QString notExec = fakeSoffice(QStringLiteral("plain"), false);
    const QString good = fakeSoffice();
    engines::set_soffice_candidates_for_testing(
        QStringList{tmp() + QStringLiteral("/missing/soffice"), notExec, tmp() + QStringLiteral("/lo"), good});
    EXPECT_EQ(engines::_detect_libreoffice_soffice_path(), good);
    engines::set_soffice_candidates_for_testing(QStringList{});
    EXPECT_TRUE(engines::_detect_libreoffice_soffice_path().isEmpty());
}

TEST_F(LibreOfficeTest, LinuxCandidatesFollowTheMacOnes)
{
    engines::set_soffice_candidates_for_testing(std::nullopt);
    const QStringList c = engines::soffice_candidates();
    ASSERT_GE(c.size(), 4);
    EXPECT_EQ(c.mid(0, 4), QStringList({"/Applications/LibreOffice.app/Contents/MacOS/soffice",
                                        "/Applications/LibreOffice.app/Contents/MacOS/soffice.bin", "/usr/bin/soffice",
                                        "/usr/lib/libreoffice/program/soffice"}));
    for (const QString& extra : c.mid(4))
        EXPECT_TRUE(extra.startsWith("/opt/libreoffice") && extra.endsWith("/program/soffice")) << extra.toStdString();
    // The machine's own LibreOffice is found.
    EXPECT_FALSE(engines::_detect_libreoffice_soffice_path().isEmpty());
}

TEST_F(LibreOfficeTest, ReadyStateReturnsAtOnce)
{
    test::ScriptedDialogs dialogs;
    dialogs.strict();
    const QString so = fakeSoffice();
    engines::set_soffice_candidates_for_testing(QStringList{});
    setConfig({{"libreoffice_ok", true}, {"libreoffice_path", "  " + so + " "}, {"mail_provider", "imap"}});
    EXPECT_TRUE(engines::ensure_libreoffice_ready(nullptr));
    EXPECT_TRUE(dialogs.calls().empty());
    EXPECT_EQ(engines::libreoffice_configured_path(), so);
}

TEST_F(LibreOfficeTest, FoundSofficeBecomesReadyWithoutDialog)
{
    test::ScriptedDialogs dialogs;
    dialogs.strict();
    const QString so = fakeSoffice();
    engines::set_soffice_candidates_for_testing(QStringList{so});
    // First row (nothing stored) and second row (a path, not ok): both become ready.
    for (const QJsonObject& start : {QJsonObject{{"mail_provider", "imap"}},
                                     QJsonObject{{"mail_provider", "imap"}, {"libreoffice_ok", false}, {"libreoffice_path", so}}}) {
        setConfig(start);
        EXPECT_TRUE(engines::ensure_libreoffice_ready(nullptr));
        const QJsonObject c = config();
        EXPECT_EQ(c.value("libreoffice_ok"), QJsonValue(true));
        EXPECT_EQ(c.value("libreoffice_path").toString(), so);
        EXPECT_EQ(c.value("mail_provider").toString(), "imap");
        EXPECT_FALSE(c.contains("libreoffice_download_prompted"));
    }
    EXPECT_TRUE(dialogs.calls().empty());
}

TEST_F(LibreOfficeTest, VanishedSofficeResetsAndPromptsForDownload)
{
    for (bool ok : {true, false}) {
        test::ScriptedDialogs dialogs;
        dialogs.answerOkCancel(ok);
        engines::set_soffice_candidates_for_testing(QStringList{});
        setConfig({{"libreoffice_ok", true}, {"libreoffice_path", tmp() + "/gone/soffice"}, {"dossier_racine_pj", "/x"}});
        EXPECT_FALSE(engines::ensure_libreoffice_ready(nullptr));
        ASSERT_EQ(dialogs.callsOf("okcancel").size(), 1u);
        EXPECT_EQ(dialogs.callsOf("okcancel")[0].title, "LibreOffice requis");
        EXPECT_EQ(dialogs.callsOf("okcancel")[0].text, kDownloadText);
        const auto urls = dialogs.callsOf("url");
        if (ok) {
            ASSERT_EQ(urls.size(), 1u);
            EXPECT_EQ(urls[0].text, engines::libreoffice_download_url());
        } else {
            EXPECT_TRUE(urls.empty());
        }
        const QJsonObject c = config();
        EXPECT_EQ(c.value("libreoffice_ok"), QJsonValue(false));
        EXPECT_EQ(c.value("libreoffice_path"), QJsonValue(QString()));
        EXPECT_EQ(c.value("libreoffice_download_prompted"), QJsonValue(true));
        EXPECT_EQ(c.value("dossier_racine_pj").toString(), "/x");
    }
}

TEST_F(LibreOfficeTest, VanishedSofficeIsReplacedByADetectedOne)
{
    test::ScriptedDialogs dialogs;
    dialogs.strict();
    const QString so = fakeSoffice();
    engines::set_soffice_candidates_for_testing(QStringList{so});
    setConfig({{"libreoffice_ok", true}, {"libreoffice_path", tmp() + "/gone/soffice"}});
    EXPECT_TRUE(engines::ensure_libreoffice_ready(nullptr));
    EXPECT_EQ(config().value("libreoffice_path").toString(), so);
}

TEST_F(LibreOfficeTest, FirstLaunchWarnsWhenNotReady)
{
    engines::set_soffice_candidates_for_testing(QStringList{});
    {
        test::ScriptedDialogs dialogs;
        dialogs.answerOkCancel(false);
        app::first_launch_libreoffice_check(nullptr);
        const auto w = dialogs.callsOf("warning");
        ASSERT_EQ(w.size(), 1u);
        EXPECT_EQ(w[0].title, "LibreOffice");
        EXPECT_EQ(w[0].text, "LibreOffice n'est pas configuré.\n\nTu peux continuer à utiliser l'application.\nLa "
                             "conversion des documents Office (DOC/DOCX/ODT/…) sera désactivée tant que LibreOffice "
                             "n'est pas installé/autorisé.");
        // The check wrote the configuration, which ends the first launch.
        EXPECT_TRUE(QFile::exists(configPath()));
    }
    {
        test::ScriptedDialogs dialogs;
        dialogs.strict();
        engines::set_soffice_candidates_for_testing(QStringList{fakeSoffice()});
        app::first_launch_libreoffice_check(nullptr);
        EXPECT_TRUE(dialogs.calls().empty());
    }
}

}  // namespace
