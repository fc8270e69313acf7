#include <QDir>
#include <sys/stat.h>
#include <QJsonArray>
#include <QJsonObject>
#include <gtest/gtest.h>

#include "core/app_state.h"
#include "core/config.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/files.h"
#include "core/json_text.h"
#include "core/paths.h"
#include "core/session_state.h"
#include "support/fixtures.h"

using namespace brv;
using brv::test::PrivateHomeTest;

namespace {

class ConfigTest : public PrivateHomeTest {};

TEST_F(ConfigTest, DebugSwitchValues)
{
    struct Case { const char* value; bool on; } cases[] = {
        {"1", true}, {"true", true}, {" Yes ", true}, {"y", true}, {"ON", true},
        {"2", false}, {"", false}, {"no", false}, {"yess", false},
    };
    for (const auto& c : cases) {
        env_.set("TAVEL_DEBUG", QString::fromUtf8(c.value));
        EXPECT_EQ(core::is_debug_enabled(), c.on) << "value '" << c.value << "'";
    }
    env_.unset("TAVEL_DEBUG");
    EXPECT_FALSE(core::is_debug_enabled());
}

TEST_F(ConfigTest, UserFriendlyErrorAddsDetailOnlyInDebug)
{
    const std::runtime_error err("boom");
    auto [t1, m1] = core::user_friendly_error("Titre", "Message", &err);
    EXPECT_EQ(t1, "Titre");
    EXPECT_EQ(m1, "Message");
    env_.set("TAVEL_DEBUG", "1");
    auto [t2, m2] = core::user_friendly_error("Titre", "Message", &err);
    EXPECT_EQ(t2, "Titre");
    EXPECT_TRUE(m2.startsWith("Message\n\nDétail (debug) : ")) << m2.toStdString();
    EXPECT_TRUE(m2.contains("runtime_error")) << m2.toStdString();
    EXPECT_TRUE(m2.endsWith("boom"));
    auto [t3, m3] = core::user_friendly_error("Titre", "Message");
    EXPECT_EQ(m3, "Message");
}

TEST_F(ConfigTest, ConfigPathFollowsBrievonBase)
{
    EXPECT_EQ(core::config_path(), supportDir() + "/config/user_config.json");
    EXPECT_EQ(core::window_state_path(), supportDir() + "/config/window_state.json");
    // Blank or unset: the XDG configuration folder (every case in test_app_folders).
    env_.set("BRIEVON_BASE", "   ");
    EXPECT_EQ(core::config_path(), home() + "/.config/brievon/user_config.json");
    env_.unset("BRIEVON_BASE");
    EXPECT_EQ(core::config_dir(), home() + "/.config/brievon");
    EXPECT_EQ(core::window_state_path(), home() + "/.config/brievon/window_state.json");
}

TEST_F(ConfigTest, SupportDirFallsBackToHome)
{
    EXPECT_EQ(core::_app_support_dir("Brievon"), supportDir());
    // A file where the Library folder should be makes the first location impossible.
    QDir(home()).rename("Library", "Library.old");
    writeFile(home() + "/Library", "not a folder");
    EXPECT_EQ(core::_app_support_dir("Brievon"), home() + "/Brievon");
    EXPECT_TRUE(QFileInfo(home() + "/Brievon").isDir());
    // Neither location possible: a French failure, both paths in its details.
    QDir(home()).rename("Brievon", "Brievon.old");
    writeFile(home() + "/Brievon", "not a folder either");
    try {
        core::_app_support_dir("Brievon");
        ADD_FAILURE() << "no failure";
    } catch (const core::UserError& e) {
        EXPECT_EQ(e.text(), "Impossible de créer le dossier de support de l'application.");
        EXPECT_TRUE(e.details().contains(home() + "/Brievon")) << e.details().toStdString();
    }
}

TEST_F(ConfigTest, ReadersReturnEmptyOnBadFiles)
{
    EXPECT_TRUE(core::is_first_launch());
    EXPECT_TRUE(core::_load_user_config().isEmpty());
    struct Case { const char* name; QByteArray bytes; bool unparseable; } cases[] = {
        {"array", "[1, 2]", false},
        {"garbage", "{not json", true},
        {"not utf-8", "{\"dossier_racine_pj\": \"caf\xe9\"}", true},
        {"empty", "", true},
    };
    for (const auto& c : cases) {
        writeFile(configPath(), c.bytes);
        EXPECT_FALSE(core::is_first_launch());
        EXPECT_TRUE(core::_load_user_config().isEmpty()) << c.name;
        EXPECT_EQ(core::user_config_unparseable(), c.unparseable) << c.name;
        core::appState().dossier_racine_pj = "x";
        core::appState().MAIL_PROVIDER = "proton";
        core::charger_config();
        EXPECT_EQ(core::appState().dossier_racine_pj, "") << c.name;
        EXPECT_EQ(core::appState().MAIL_PROVIDER, "gmail") << c.name;
    }
}

TEST_F(ConfigTest, ReadersAcceptEscapedAndPlainUtf8)
{
    writeFile(configPath(), "{\n  \"dossier_racine_pj\": \"/srv/Caf\\u00e9\"\n}");
    EXPECT_EQ(core::_load_user_config().value("dossier_racine_pj").toString(), "/srv/Café");
    writeFile(configPath(), "{\n  \"dossier_racine_pj\": \"/srv/Café\"\n}");
    EXPECT_EQ(core::_load_user_config().value("dossier_racine_pj").toString(), "/srv/Café");
}

TEST_F(ConfigTest, WritersKeepUnknownKeysAndWriteTwoSpaceJson)
{
    writeFile(configPath(), R"({"unknown": {"deep": [1, "é"]}, "mail_provider": "proton", "dossier_racine_pj": "/old"})");
    core::set_mail_provider(" IMAP ");
    core::appState().dossier_racine_pj = "/srv/Cabinet Été";
    core::sauver_config();
    const QJsonObject cfg = core::_load_user_config();
    EXPECT_EQ(cfg.value("mail_provider").toString(), "imap");
    EXPECT_EQ(cfg.value("dossier_racine_pj").toString(), "/srv/Cabinet Été");
    EXPECT_EQ(cfg.value("unknown").toObject().value("deep").toArray().at(1).toString(), "é");
    const QByteArray text = readFile(configPath());
    EXPECT_TRUE(text.contains("\n  \"dossier_racine_pj\": \"/srv/Cabinet Été\"")) << text.toStdString();
    EXPECT_TRUE(text.contains("\n    \"deep\": [\n      1,")) << text.toStdString();
    // No temporary file is left beside it.
    EXPECT_EQ(QDir(configDir()).entryList(QDir::Files), QStringList{"user_config.json"});
}

TEST_F(ConfigTest, EscapedWriterUsesUnicodeEscapes)
{
    core::_save_user_config(QJsonObject{{"k", "é😀"}}, true);
    EXPECT_EQ(readFile(configPath()), "{\n  \"k\": \"\\u00e9\\ud83d\\ude00\"\n}");
    EXPECT_EQ(core::_load_user_config().value("k").toString(), "é😀");
    core::_save_user_config(QJsonArray{1});
    EXPECT_EQ(readFile(configPath()), "{}");
}

TEST_F(ConfigTest, SetMailProviderNormalises)
{
    struct Case { const char* given; const char* stored; } cases[] = {
        {" Microsoft ", "microsoft"}, {"yahoo", "microsoft"}, {"PROTON", "proton"}, {"", "proton"},
    };
    core::set_mail_provider("gmail");
    for (const auto& c : cases) {
        core::set_mail_provider(QString::fromUtf8(c.given));
        EXPECT_EQ(core::_load_user_config().value("mail_provider").toString(), c.stored) << c.given;
    }
}

TEST_F(ConfigTest, SauverConfigAddsGmailWhenBlank)
{
    writeFile(configPath(), R"({"mail_provider": "  ", "imap_host": "h"})");
    core::sauver_config();
    QJsonObject cfg = core::_load_user_config();
    EXPECT_EQ(cfg.value("mail_provider").toString(), "gmail");
    EXPECT_EQ(cfg.value("imap_host").toString(), "h");
    EXPECT_EQ(cfg.value("dossier_racine_pj").toString(), "");
    writeFile(configPath(), R"({"mail_provider": "imap"})");
    core::sauver_config();
    EXPECT_EQ(core::_load_user_config().value("mail_provider").toString(), "imap");
}

struct FakeSecrets : core::SecretLookup {
    std::map<QString, QString> items;
    bool failWrites = false;
    std::optional<QString> bridge_password(const QString& a) override
    {
        auto it = items.find(a);
        return it == items.end() ? std::nullopt : std::optional<QString>(it->second);
    }
    void set_bridge_password(const QString& a, const QString& p) override
    {
        if (failWrites)
            throw std::runtime_error("refused");
        items[a] = p;
    }
};

TEST_F(ConfigTest, ChargerConfigReadsProviderFolderAndMovesLegacyBridgePassword)
{
    FakeSecrets secrets;
    core::setSecretLookup(&secrets);
    writeFile(configPath(), R"({"mail_provider": " Proton ", "dossier_racine_pj": "/srv/C", "proton_bridge_user": " bob ", "proton_bridge_pass": " pw "})");
    core::charger_config();
    EXPECT_EQ(core::appState().MAIL_PROVIDER, "proton");
    EXPECT_EQ(core::appState().dossier_racine_pj, "/srv/C");
    EXPECT_EQ(core::session().bridgeUser(), "bob");
    EXPECT_EQ(core::session().bridgePass(), "pw");
    // Held by the session, not the environment that every child process inherits.
    EXPECT_FALSE(qEnvironmentVariableIsSet("PROTON_BRIDGE_PASS"));
    EXPECT_EQ(secrets.items["bob"], "pw");
    EXPECT_FALSE(core::_load_user_config().contains("proton_bridge_pass"));

    // A refused move keeps the key and still uses the value.
    secrets.items.clear();
    secrets.failWrites = true;
    core::session().setBridgePass(QString());
    writeFile(configPath(), R"({"mail_provider": "outlook", "proton_bridge_user": "bob", "proton_bridge_pass": "pw2"})");
    core::charger_config();
    EXPECT_EQ(core::appState().MAIL_PROVIDER, "gmail");
    EXPECT_EQ(core::session().bridgePass(), "pw2");
    EXPECT_TRUE(core::_load_user_config().contains("proton_bridge_pass"));
    core::setSecretLookup(nullptr);
}

TEST_F(ConfigTest, StatusLineTexts)
{
    struct Case { const char* folder; int count; const char* text; } cases[] = {
        {"", 0, "📁 Dossier principal cabinet : Desktop/— | 0 mails affichés"},
        {"/Users/x/Cabinet/", 3, "📁 Dossier principal cabinet : Desktop/Cabinet | 3 mails affichés"},
        {"C:\\Cabinet\\", 20, "📁 Dossier principal cabinet : Desktop/Cabinet | 20 mails affichés"},
    };
    for (const auto& c : cases) {
        core::appState().dossier_racine_pj = QString::fromUtf8(c.folder);
        core::appState().displayedMailCount = [n = c.count] { return n; };
        core::maj_info();
        EXPECT_EQ(core::appState().var_statut.get(), QString::fromUtf8(c.text));
    }
}

}  // namespace

namespace {

TEST_F(ConfigTest, NumbersOfUnknownKeysSurviveAWriter)
{
    writeFile(configPath(), R"({"big": 9007199254740993, "ratio": 0.1, "huge": 1e300, "n": -42})");
    core::set_mail_provider("imap");
    const QByteArray text = readFile(configPath());
    for (const char* kept : {"\"big\": 9007199254740993", "\"ratio\": 0.1\n", "\"huge\": 1e+300", "\"n\": -42"})
        EXPECT_TRUE(text.contains(kept)) << kept << "\n" << text.toStdString();
}

}  // namespace

namespace {

TEST_F(ConfigTest, PublishedOutputsGetThePermissionsOfANewFile)
{
    const mode_t old = ::umask(027);
    const QString a = core::publishUniqueBytes(tmp(), core::numberedName("a", ".pdf"), "x");
    const QString b = core::publishUniqueFile(tmp(), core::numberedName("a", ".pdf"), a);
    ::umask(old);
    ASSERT_EQ(b, tmp() + "/a_2.pdf");
    const auto expected = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser | QFile::ReadGroup;
    EXPECT_EQ(QFileInfo(a).permissions(), expected);
    EXPECT_EQ(QFileInfo(b).permissions(), expected);
}

TEST_F(ConfigTest, PrivateTempFoldersNeverLandInTheCurrentFolder)
{
    for (const char* value : {"", "relative/tmp"}) {
        env_.set("TMPDIR", QString::fromLatin1(value));
        const QString dir = core::makePrivateTempDir("brvtest_");
        ASSERT_FALSE(dir.isEmpty()) << value;
        EXPECT_TRUE(QDir::isAbsolutePath(dir)) << dir.toStdString();
        EXPECT_FALSE(dir.startsWith(QDir::currentPath() + "/")) << dir.toStdString();
        QDir(dir).removeRecursively();
    }
}

TEST_F(ConfigTest, PrivateTempFolderThatCannotBeMadeThrowsAFrenchText)
{
    EXPECT_EQ(test::failureText([] { core::makePrivateTempDir("dossier_absent/brvtest_"); }),
              "Impossible de créer un dossier temporaire.");
}

}  // namespace
