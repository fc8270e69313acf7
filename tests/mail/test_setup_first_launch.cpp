// First launch: the provider choice, then the provider's own setup step; the settings
// menu actions.
#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QJsonObject>
#include <QRadioButton>
#include <QWidget>
#include <gtest/gtest.h>
#include <memory>

#include "core/actions.h"
#include "core/app_state.h"
#include "core/config.h"
#include "app/startup.h"
#include "app/wiring.h"
#include "mail/setup/microsoft_connect.h"
#include "support/fixtures.h"
#include "support/scripted_dialogs.h"
#include "test_setup_helpers.h"

using namespace brv;
using namespace brv::test::setup;
using brv::test::PrivateHomeTest;
using brv::test::ScriptedDialogs;

namespace {

class FirstLaunchTest : public PrivateHomeTest {
protected:
    void SetUp() override
    {
        PrivateHomeTest::SetUp();
        root_ = std::make_unique<QWidget>();
        core::appState().rootWindow = root_.get();
        mail::setup::set_microsoft_signin_due(false);
    }
    void TearDown() override
    {
        root_.reset();
        mail::setup::set_microsoft_signin_due(false);
        PrivateHomeTest::TearDown();
    }
    static std::function<int(QDialog*)> choose(const char* provider)
    {
        return [=](QDialog* d) {
            EXPECT_EQ(d->windowTitle(), "Configuration initiale");
            child<QRadioButton>(d, (std::string("provider_") + provider).c_str())->setChecked(true);
            click(d, "btn_valider");
            return d->result();
        };
    }
    std::unique_ptr<QWidget> root_;
};

TEST_F(FirstLaunchTest, EachChoiceLeadsToItsSetupStep)
{
    struct Case {
        const char* provider;
        const char* nextTitle;   // the dialog that follows, or none
    } cases[] = {
        {"gmail", nullptr},
        {"proton", "Configuration Proton Bridge"},
        {"imap", "Configuration IMAP (Autre)"},
        {"microsoft", nullptr},
    };
    for (const Case& c : cases) {
        QFile::remove(configPath());
        ScriptedDialogs dlg;
        dlg.answerExec(choose(c.provider));
        if (c.nextTitle)
            dlg.answerExec([](QDialog*) { return int(QDialog::Rejected); });
        app::first_launch_provider_setup(root_.get());
        const auto execs = dlg.callsOf("exec");
        ASSERT_EQ(execs.size(), c.nextTitle ? 2u : 1u) << c.provider;
        if (c.nextTitle) {
            EXPECT_EQ(execs[1].title, c.nextTitle);
        }
        EXPECT_EQ(execs[0].parent, root_.get());
        EXPECT_EQ(core::_load_user_config(), QJsonObject({{"mail_provider", QString::fromLatin1(c.provider)}}));
    }
}

TEST_F(FirstLaunchTest, ClosingTheChoiceWritesNothingAndOpensNothing)
{
    ScriptedDialogs dlg;
    dlg.answerExec([](QDialog*) { return int(QDialog::Rejected); });
    app::first_launch_provider_setup(root_.get());
    EXPECT_EQ(dlg.calls().size(), 1u);
    EXPECT_FALSE(QFile::exists(configPath()));
}

TEST_F(FirstLaunchTest, MicrosoftSignInRuns200msLaterOnceTheWindowIsBuilt)
{
    int signIns = 0;
    {
        ScriptedDialogs dlg;
        dlg.answerExec(choose("microsoft"));
        app::first_launch_provider_setup(root_.get());
    }
    EXPECT_EQ(signIns, 0) << "not synchronous";
    // The window is built (its actions registered) before the call comes due.
    core::actions().add(QString::fromLatin1(core::action::connecter_microsoft_ui), [&] { ++signIns; });
    waitMs(100);
    EXPECT_EQ(signIns, 0) << "not before 200 ms";
    waitMs(250);
    EXPECT_EQ(signIns, 1);
    waitMs(250);
    EXPECT_EQ(signIns, 1) << "once";
}

TEST_F(FirstLaunchTest, MicrosoftSignInDueBeforeTheWindowOrUnderTheLibreOfficeCheckRunsAfterThem)
{
    int signIns = 0;
    bool modalWasOpen = true;
    {
        ScriptedDialogs dlg;
        dlg.answerExec(choose("microsoft"));
        app::first_launch_provider_setup(root_.get());
    }
    EXPECT_TRUE(mail::setup::microsoft_signin_due());
    waitMs(300);   // due while the window is not built
    core::actions().add(QString::fromLatin1(core::action::connecter_microsoft_ui), [&] {
        ++signIns;
        modalWasOpen = QApplication::activeModalWidget() != nullptr;
    });
    // A modal window (as the LibreOffice check's) is open when the call comes due again.
    QDialog check(root_.get());
    check.setModal(true);
    check.show();
    waitMs(500);
    EXPECT_EQ(signIns, 0) << "not under a modal window";
    check.close();
    waitMs(400);
    EXPECT_EQ(signIns, 1);
    EXPECT_FALSE(modalWasOpen);
    EXPECT_FALSE(mail::setup::microsoft_signin_due());
    waitMs(300);
    EXPECT_EQ(signIns, 1) << "once";
}

TEST_F(FirstLaunchTest, FirstLoadWaitsForTheDueMicrosoftSignIn)
{
    std::vector<std::string> order;
    core::appState().MAIL_PROVIDER = QStringLiteral("microsoft");
    core::actions().add(QString::fromLatin1(core::action::lire_mails), [&] { order.push_back("load"); });
    core::actions().add(QString::fromLatin1(core::action::connecter_microsoft_ui), [&] {
        order.push_back("sign-in");
        // The first load's 300 ms come due while the sign-in waits for the browser.
        waitMs(600);
        order.push_back("signed in");
    });
    {
        ScriptedDialogs dlg;
        dlg.answerExec(choose("microsoft"));
        app::first_launch_provider_setup(root_.get());
    }
    app::schedule_first_load(root_.get());
    waitMs(1500);
    EXPECT_EQ(order, (std::vector<std::string>{"sign-in", "signed in", "load"}));
}

TEST_F(FirstLaunchTest, MenuActionsOpenTheirDialogs)
{
    app::register_setup_actions(root_.get());
    const std::pair<const char*, const char*> entries[] = {
        {core::action::assistant_connexion_rapide, "⚡ Connexion rapide"},
        {core::action::assistant_proton, "Configuration Proton Bridge"},
        {core::action::assistant_imap, "Configuration IMAP (Autre)"},
    };
    for (const auto& [action, title] : entries) {
        ScriptedDialogs dlg;
        QString seen;
        dlg.answerExec([&](QDialog* d) {
            seen = d->windowTitle();
            return int(QDialog::Rejected);
        });
        ASSERT_TRUE(core::actions().trigger(QString::fromLatin1(action))) << action;
        EXPECT_EQ(seen, QString::fromUtf8(title));
        EXPECT_EQ(dlg.callsOf("exec")[0].parent, root_.get());
    }
}

// The whole start-up on a first launch: the chosen provider's dialog comes before the
// main window is built, and the run goes on with that provider.
class FirstLaunchStartupTest : public PrivateHomeTest {
protected:
    void SetUp() override
    {
        PrivateHomeTest::SetUp();
        env_.unset("BRIEVON_BASE");
        env_.unset("BRIEVON_CONFIG");
    }
};

TEST_F(FirstLaunchStartupTest, ProtonDialogComesBeforeTheMainWindow)
{
    ScriptedDialogs dlg;
    QString titleMeanwhile;
    dlg.answerExec([](QDialog* d) {
        child<QRadioButton>(d, "provider_proton")->setChecked(true);
        click(d, "btn_valider");
        return d->result();
    });
    dlg.answerExec([&](QDialog* d) {
        EXPECT_EQ(d->windowTitle(), "Configuration Proton Bridge");
        titleMeanwhile = core::appState().rootWindow->windowTitle();
        return int(QDialog::Rejected);
    });
    auto r = app::run_startup_sequence("brievon");
    std::unique_ptr<QWidget> root(r.root);
    ASSERT_TRUE(r.ok);
    EXPECT_TRUE(r.firstLaunch);
    EXPECT_NE(titleMeanwhile, "Assistant PJ TAVEL-Raderi");
    EXPECT_EQ(core::appState().MAIL_PROVIDER, "proton");
    EXPECT_TRUE(dlg.callsOf("error").empty()) << "the provider is defined";
}

TEST_F(FirstLaunchStartupTest, ClosingTheChoiceRunsWithGmail)
{
    ScriptedDialogs dlg;
    dlg.answerExec([](QDialog*) { return int(QDialog::Rejected); });
    auto r = app::run_startup_sequence("brievon");
    std::unique_ptr<QWidget> root(r.root);
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(dlg.callsOf("exec").size(), 1u);
    bool undefined = false;
    for (const auto& c : dlg.callsOf("error"))
        undefined |= c.title == "Configuration" && c.text == "Fournisseur mail non défini. Relance l'application.";
    EXPECT_TRUE(undefined);
    EXPECT_EQ(core::appState().MAIL_PROVIDER, "gmail");
    EXPECT_EQ(core::_load_user_config().value("mail_provider").toString(), "gmail");
}

}  // namespace
