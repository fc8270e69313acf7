// ctest-resource-lock: proton1143
#include <QFile>
#include <QJsonObject>
#include <QWidget>
#include <gtest/gtest.h>
#include <memory>

#include "core/actions.h"
#include "core/app_state.h"
#include "core/errors.h"
#include "core/config.h"
#include "core/paths.h"
#include "core/session_state.h"
#include "app/startup.h"
#include "support/fixtures.h"
#include "support/scripted_dialogs.h"

using namespace brv;
using brv::test::PrivateHomeTest;
using brv::test::ScriptedDialogs;

namespace {

class StartupTest : public PrivateHomeTest {
protected:
    void SetUp() override
    {
        PrivateHomeTest::SetUp();
        env_.unset("BRIEVON_BASE");
        env_.unset("BRIEVON_CONFIG");
    }
    // Without BRIEVON_BASE the window's settings are in the XDG configuration folder.
    QString xdgConfigDir() const { return home() + "/.config/brievon"; }
    QString xdgConfigPath() const { return xdgConfigDir() + "/user_config.json"; }
    std::unique_ptr<QWidget> start()
    {
        auto r = app::run_startup_sequence("brievon");
        EXPECT_TRUE(r.ok);
        return std::unique_ptr<QWidget>(r.root);
    }
};

TEST_F(StartupTest, AFileThatIsNotAJsonObjectIsSaidAndLeftAlone)
{
    // What is wrong is said with the path; the file is never rewritten in place.
    const struct {
        QByteArray bytes;
        const char* says;
    } cases[] = {
        {"[1]", "n'est pas valable : pas un objet JSON."},
        {"\"gmail\"", "n'est pas valable : pas un objet JSON."},
        {"{garbage", "est illisible (JSON invalide)."},
        {"  \n", "est illisible (fichier vide)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes.toStdString());
        writeFile(xdgConfigPath(), c.bytes);
        ScriptedDialogs dlg;
        auto root = start();
        ASSERT_EQ(dlg.calls().size(), 1u);
        EXPECT_EQ(dlg.calls()[0].kind, "error");
        EXPECT_EQ(dlg.calls()[0].title, "Configuration");
        EXPECT_EQ(dlg.calls()[0].text, QStringLiteral("Le fichier de configuration %1 %2 Corrigez-le ou supprimez-le : sans "
                                                      "lui, les réglages repartent de zéro.")
                                           .arg(xdgConfigPath(), QString::fromUtf8(c.says)));
        EXPECT_EQ(core::appState().MAIL_PROVIDER, "gmail");
        EXPECT_EQ(readFile(xdgConfigPath()), c.bytes);
        EXPECT_EQ(core::env("BRIEVON_BASE"), "");
        EXPECT_EQ(core::env("BRIEVON_CONFIG"), xdgConfigDir());
        // A later writer keeps it aside before it writes its own object.
        core::set_mail_provider(QStringLiteral("imap"));
        if (!c.bytes.trimmed().isEmpty()) {
            EXPECT_EQ(readFile(xdgConfigDir() + QStringLiteral("/user_config_illisible.json")), c.bytes);
        }
        EXPECT_EQ(core::_load_user_config().value("mail_provider").toString(), "imap");
        QFile::remove(xdgConfigDir() + QStringLiteral("/user_config_illisible.json"));
    }
}

TEST_F(StartupTest, UnknownProviderBecomesGmailAndKeysSurvive)
{
    writeFile(xdgConfigPath(), R"({"mail_provider": "Outlook", "dossier_racine_pj": "/srv/Cabinet/", "x": "é"})");
    ScriptedDialogs dlg;
    auto root = start();
    EXPECT_TRUE(dlg.calls().empty());
    EXPECT_EQ(core::appState().MAIL_PROVIDER, "gmail");
    const QJsonObject cfg = core::_load_user_config();
    EXPECT_EQ(cfg.value("mail_provider").toString(), "gmail");
    EXPECT_EQ(cfg.value("x").toString(), "é");
    EXPECT_TRUE(readFile(xdgConfigPath()).contains("\\u00e9"));  // the start-up write is the escaped form
    EXPECT_EQ(core::appState().var_statut.get(), "📁 Dossier principal cabinet : Desktop/Cabinet | 0 mails affichés");
}

TEST_F(StartupTest, UnparseableFileIsLeftAlone)
{
    writeFile(xdgConfigPath(), "{garbage");
    ScriptedDialogs dlg;
    auto root = start();
    ASSERT_EQ(dlg.callsOf("error").size(), 1u);
    EXPECT_EQ(readFile(xdgConfigPath()), "{garbage");
    EXPECT_EQ(core::appState().var_statut.get(), "");
}

TEST_F(StartupTest, FirstLoadChecksProtonCredentialsAndBridgeAndReportsFailures)
{
    // Nothing listens on the Bridge port during this test (the port is locked for it).
    int loads = 0;
    bool fail = false;
    core::actions().add(QString::fromLatin1(core::action::lire_mails), [&] {
        ++loads;
        if (fail)
            throw core::UserError(QStringLiteral("boîte injoignable"));
    });
    struct Case {
        const char* provider;
        const char* user;
        const char* pass;
        bool fails;
        int loads;
        const char* status;
    } cases[] = {
        {" Proton ", "bob", "", false, 0, "⚠️ Proton : identifiants Bridge manquants (configurer via 🔐 Proton)"},
        {"proton", "  ", "pw", false, 0, "⚠️ Proton : identifiants Bridge manquants (configurer via 🔐 Proton)"},
        {"proton", "bob", "pw", false, 0, "⚠️ Proton : Bridge non lancé (ouvrir Proton Bridge puis relancer)"},
        {"gmail", "", "", false, 1, ""},
        {"imap", "", "", true, 1, "❌ Erreur au démarrage (voir message)"},
    };
    for (const auto& c : cases) {
        ScriptedDialogs dlg;
        loads = 0;
        fail = c.fails;
        core::appState().MAIL_PROVIDER = QString::fromUtf8(c.provider);
        core::appState().var_statut.set(QString());
        core::session().setBridgeUser(QString::fromUtf8(c.user));
        core::session().setBridgePass(QString::fromUtf8(c.pass));
        if (c.fails)
            dlg.expectBox("error");
        app::_autostart_lire_mails_safe();
        EXPECT_EQ(loads, c.loads) << c.provider;
        EXPECT_EQ(core::appState().var_statut.get(), QString::fromUtf8(c.status)) << c.provider;
        if (c.fails) {
            ASSERT_EQ(dlg.callsOf("error").size(), 1u);
            EXPECT_EQ(dlg.callsOf("error")[0].title, "Démarrage");
            EXPECT_EQ(dlg.callsOf("error")[0].text, "Erreur au démarrage (sans crash) : boîte injoignable");
        } else {
            EXPECT_TRUE(dlg.calls().empty()) << c.provider;
        }
    }
    // A keychain that cannot be reached is not taken for missing credentials: the load runs
    // and its error line says what is wrong.
    struct Unreachable : core::SecretLookup {
        std::optional<QString> bridge_password(const QString&) override
        {
            throw core::UserError(QStringLiteral("Trousseau du système indisponible : le service de trousseau ne répond pas."));
        }
        void set_bridge_password(const QString&, const QString&) override {}
    } unreachable;
    core::SecretLookup* installed = core::secretLookup();
    core::setSecretLookup(&unreachable);
    ScriptedDialogs dlg;
    loads = 0;
    fail = false;
    core::appState().MAIL_PROVIDER = QStringLiteral("proton");
    core::appState().var_statut.set(QString());
    core::session().setBridgeUser(QStringLiteral("bob"));
    core::session().setBridgePass(QString());
    app::_autostart_lire_mails_safe();
    EXPECT_EQ(loads, 1);
    core::setSecretLookup(installed);
}

}  // namespace
