#include <QFile>
#include <QJsonObject>
#include <QWidget>
#include <gtest/gtest.h>
#include <memory>

#include "app_mail/core/app_state.h"
#include "app_mail/core/config.h"
#include "app_mail/core/paths.h"
#include "app_mail/startup.h"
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
    std::unique_ptr<QWidget> start()
    {
        auto r = app::run_startup_sequence("brievon");
        EXPECT_TRUE(r.ok);
        return std::unique_ptr<QWidget>(r.root);
    }
};

TEST_F(StartupTest, ArrayFileShowsUndefinedProviderAndIsRewritten)
{
    writeFile(configPath(), "[1]");
    ScriptedDialogs dlg;
    auto root = start();
    ASSERT_EQ(dlg.calls().size(), 1u);
    EXPECT_EQ(dlg.calls()[0].kind, "error");
    EXPECT_EQ(dlg.calls()[0].title, "Configuration");
    EXPECT_EQ(dlg.calls()[0].text, "Fournisseur mail non défini. Relance l'application.");
    EXPECT_EQ(core::appState().MAIL_PROVIDER, "gmail");
    EXPECT_EQ(core::_load_user_config().value("mail_provider").toString(), "gmail");
    EXPECT_EQ(core::env("BRIEVON_BASE"), supportDir());
    EXPECT_EQ(core::env("BRIEVON_CONFIG"), configDir());
}

TEST_F(StartupTest, UnknownProviderBecomesGmailAndKeysSurvive)
{
    writeFile(configPath(), R"({"mail_provider": "Outlook", "dossier_racine_pj": "/srv/Cabinet/", "x": "é"})");
    ScriptedDialogs dlg;
    auto root = start();
    EXPECT_TRUE(dlg.calls().empty());
    EXPECT_EQ(core::appState().MAIL_PROVIDER, "gmail");
    const QJsonObject cfg = core::_load_user_config();
    EXPECT_EQ(cfg.value("mail_provider").toString(), "gmail");
    EXPECT_EQ(cfg.value("x").toString(), "é");
    EXPECT_TRUE(readFile(configPath()).contains("\\u00e9"));  // the start-up write is the escaped form
    EXPECT_EQ(core::appState().var_statut.get(), "📁 Dossier principal cabinet : Desktop/Cabinet | 0 mails affichés");
}

TEST_F(StartupTest, UnparseableFileIsLeftAlone)
{
    writeFile(configPath(), "{garbage");
    ScriptedDialogs dlg;
    auto root = start();
    ASSERT_EQ(dlg.callsOf("error").size(), 1u);
    EXPECT_EQ(readFile(configPath()), "{garbage");
    EXPECT_EQ(core::appState().var_statut.get(), "");
}

}  // namespace
