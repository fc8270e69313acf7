// The program's folders: BRIEVON_BASE, the XDG base directories on Linux, the one-time move
// of an earlier version's ~/Library/Application Support/Brievon, Qt's own settings.
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/app_folders.h"
#include "core/log_file.h"
#include "core/paths.h"
#include "support/fixtures.h"

using namespace brv;
using brv::test::PrivateHomeTest;

namespace {

class AppFoldersTest : public PrivateHomeTest {
protected:
    void SetUp() override
    {
        PrivateHomeTest::SetUp();
        env_.unset("BRIEVON_BASE");
        env_.unset("BRIEVON_CONFIG");
        QDir(supportDir()).removeRecursively();   // no earlier version unless a test writes one
    }
    void TearDown() override
    {
        core::uninstall_log_file();
        PrivateHomeTest::TearDown();
    }
    QString legacy() const { return home() + "/Library/Application Support/Brievon"; }
    // The files an earlier version left, with their bytes.
    std::map<QString, QByteArray> writeLegacy()
    {
        const std::map<QString, QByteArray> files{
            {"config/user_config.json", R"({"mail_provider": "imap", "dossier_racine_pj": "/srv/Cabinet"})"},
            {"config/window_state.json", R"({"main_window_geometry": "1200x800+10+10"})"},
            {"config/clients_map.json", R"({"a@b.fr": {"client": "Durand", "dossier": "Bail"}})"},
            {"config/gmail_token.dat", "token-bytes"},
            {"logs/brievon.log", "old log line\n"},
            {"logs/brievon.log.1", "older log line\n"},
            {"libreoffice_profile/user/registrymodifications.xcu", "<xml/>"},
        };
        for (const auto& [rel, bytes] : files)
            writeFile(legacy() + "/" + rel, bytes);
        return files;
    }
};

TEST_F(AppFoldersTest, FoldersTable)
{
    const QString h = home();
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, QString>> vars;   // set; every other XDG variable unset
        QString config, logs, cache;
    } cases[] = {
        {"unset", {}, h + "/.config/brievon", h + "/.local/state/brievon", h + "/.cache/brievon"},
        {"set",
         {{"XDG_CONFIG_HOME", h + "/cfg"}, {"XDG_STATE_HOME", h + "/st/"}, {"XDG_CACHE_HOME", h + "/ca"}},
         h + "/cfg/brievon", h + "/st/brievon", h + "/ca/brievon"},
        {"empty", {{"XDG_CONFIG_HOME", ""}, {"XDG_STATE_HOME", ""}, {"XDG_CACHE_HOME", ""}},
         h + "/.config/brievon", h + "/.local/state/brievon", h + "/.cache/brievon"},
        {"relative (ignored)", {{"XDG_CONFIG_HOME", "cfg"}, {"XDG_STATE_HOME", "./st"}, {"XDG_CACHE_HOME", "~/ca"}},
         h + "/.config/brievon", h + "/.local/state/brievon", h + "/.cache/brievon"},
        {"BRIEVON_BASE wins", {{"BRIEVON_BASE", h + "/base"}, {"XDG_CONFIG_HOME", h + "/cfg"}},
         h + "/base/config", h + "/base/logs", h + "/base"},
        {"BRIEVON_BASE blank", {{"BRIEVON_BASE", "  "}, {"XDG_STATE_HOME", h + "/st"}},
         h + "/.config/brievon", h + "/st/brievon", h + "/.cache/brievon"},
    };
    for (const auto& c : cases) {
        test::EnvGuard g;
        for (const char* v : {"XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME", "BRIEVON_BASE"})
            g.unset(v);
        for (const auto& [v, value] : c.vars)
            g.set(v, value);
        const core::AppFolders f = core::app_folders();
        EXPECT_EQ(f.config, c.config) << c.name;
        EXPECT_EQ(f.logs, c.logs) << c.name;
        EXPECT_EQ(f.cache, c.cache) << c.name;
        EXPECT_EQ(core::config_path(), c.config + "/user_config.json") << c.name;
        EXPECT_EQ(core::window_state_path(), c.config + "/window_state.json") << c.name;
        EXPECT_EQ(core::config_dir(), c.config) << c.name;
    }
}

TEST_F(AppFoldersTest, PreparePublishesTheFoldersAndKeepsQtSettingsThere)
{
    env_.set("XDG_CONFIG_HOME", home() + "/cfg");
    const core::AppFolders f = core::prepare_app_folders();
    EXPECT_TRUE(QFileInfo(f.config).isDir());
    EXPECT_EQ(core::env("BRIEVON_CONFIG"), home() + "/cfg/brievon");
    EXPECT_EQ(core::env("BRIEVON_BASE"), "");
    EXPECT_FALSE(QFileInfo::exists(legacy())) << "nothing is made in the old place";

    // The file chooser keeps its history in QtProject.conf, here and not in ~/.config.
    EXPECT_EQ(QSettings(QSettings::UserScope, QStringLiteral("QtProject")).fileName(), f.config + "/QtProject.conf");
    {
        QFileDialog fd(nullptr, "Choisir", home());
        fd.setOption(QFileDialog::DontUseNativeDialog);
    }
    EXPECT_TRUE(QFileInfo::exists(f.config + "/QtProject.conf"));
    EXPECT_FALSE(QFileInfo::exists(home() + "/.config/QtProject.conf"));
}

TEST_F(AppFoldersTest, EarlierFolderMovesOnceAndNothingIsLost)
{
    const auto files = writeLegacy();
    env_.set("XDG_STATE_HOME", home() + "/state");
    // The log opens in its new place after the move, and tells what moved.
    const QString log = core::install_log_file();
    EXPECT_EQ(log, home() + "/state/brievon/brievon.log");
    const core::AppFolders f = core::prepare_app_folders();
    EXPECT_EQ(f.config, home() + "/.config/brievon");
    for (const auto& [rel, bytes] : files) {
        QString now = rel;
        now.replace(QRegularExpression("^config/"), f.config + "/");
        now.replace(QRegularExpression("^logs/"), f.logs + "/");
        now.replace(QRegularExpression("^libreoffice_profile/"), f.cache + "/libreoffice_profile/");
        EXPECT_TRUE(readFile(now).startsWith(bytes)) << rel.toStdString();   // the log goes on after its old lines
        EXPECT_FALSE(QFileInfo::exists(legacy() + "/" + rel)) << rel.toStdString();
    }
    const QString readme = QString::fromUtf8(readFile(legacy() + "/README.txt"));
    EXPECT_TRUE(readme.contains(f.config)) << readme.toStdString();
    EXPECT_TRUE(readme.contains(f.logs)) << readme.toStdString();
    EXPECT_EQ(core::config_path(), f.config + "/user_config.json");
    core::uninstall_log_file();
    const QString logged = QString::fromUtf8(readFile(log));
    EXPECT_TRUE(logged.contains("settings moved: " + legacy() + "/config -> " + f.config)) << logged.toStdString();

    // Once moved, a second start (or the command line) leaves both places alone.
    writeFile(legacy() + "/config/user_config.json", "{}");
    const core::FolderMove again = core::move_legacy_support_folder();
    EXPECT_FALSE(again.attempted);
    EXPECT_EQ(readFile(f.config + "/user_config.json"), files.at("config/user_config.json"));
    EXPECT_EQ(readFile(legacy() + "/config/user_config.json"), "{}");
}

TEST_F(AppFoldersTest, NothingMovesWhenTheNewPlaceExistsOrBrievonBaseIsSet)
{
    const auto files = writeLegacy();
    writeFile(home() + "/.config/brievon/user_config.json", R"({"mail_provider": "gmail"})");
    EXPECT_FALSE(core::move_legacy_support_folder().attempted);
    EXPECT_EQ(readFile(legacy() + "/config/user_config.json"), files.at("config/user_config.json"));
    EXPECT_FALSE(QFileInfo::exists(legacy() + "/README.txt"));

    QDir(home() + "/.config/brievon").removeRecursively();
    env_.set("BRIEVON_BASE", home() + "/base");
    core::prepare_app_folders();
    EXPECT_FALSE(QFileInfo::exists(home() + "/.config/brievon"));
    EXPECT_EQ(readFile(legacy() + "/config/user_config.json"), files.at("config/user_config.json"));
    EXPECT_EQ(core::config_path(), home() + "/base/config/user_config.json");
    EXPECT_EQ(core::env("BRIEVON_CONFIG"), home() + "/base/config");
}

TEST_F(AppFoldersTest, AFailedMoveKeepsTheEarlierFolderInUse)
{
    const auto files = writeLegacy();
    writeFile(home() + "/blocked", "a file where a folder should be");
    env_.set("XDG_CONFIG_HOME", home() + "/blocked/cfg");
    const core::FolderMove m = core::move_legacy_support_folder();
    EXPECT_TRUE(m.attempted);
    EXPECT_FALSE(m.ok);
    for (const auto& [rel, bytes] : files)
        EXPECT_EQ(readFile(legacy() + "/" + rel), bytes) << rel.toStdString();
    EXPECT_EQ(core::env("BRIEVON_BASE"), legacy());
    EXPECT_EQ(core::config_path(), legacy() + "/config/user_config.json");
    EXPECT_FALSE(QFileInfo::exists(legacy() + "/README.txt"));
}

TEST_F(AppFoldersTest, MoveAcrossFileSystemsCopiesThenRemoves)
{
    // /dev/shm is another file system than the temporary folder on most machines.
    QTemporaryDir other(QStringLiteral("/dev/shm/brvtest-XXXXXX"));
    struct stat a {}, b {};
    if (!other.isValid() || ::stat(QFile::encodeName(home()).constData(), &a) != 0
        || ::stat(QFile::encodeName(other.path()).constData(), &b) != 0 || a.st_dev == b.st_dev)
        GTEST_SKIP() << "no second file system here";
    const auto files = writeLegacy();
    env_.set("XDG_CONFIG_HOME", other.path());
    const core::FolderMove m = core::move_legacy_support_folder();
    EXPECT_TRUE(m.ok);
    for (const auto& [rel, bytes] : files) {
        if (rel.startsWith("config/")) {
            EXPECT_EQ(readFile(other.path() + "/brievon/" + rel.mid(7)), bytes) << rel.toStdString();
        }
    }
    EXPECT_FALSE(QFileInfo::exists(legacy() + "/config"));
    EXPECT_TRUE(QDir(other.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot) == QStringList{"brievon"})
        << "no partial copy left beside it";
}

}  // namespace
