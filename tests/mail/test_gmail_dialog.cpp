// The Gmail connection window against the local Google test server.
// ctest-resource-lock: brievon_gmail_token
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include "core/actions.h"
#include "core/app_state.h"
#include "core/config.h"
#include "app/wiring.h"
#include "mail/gmail_oauth.h"
#include "mail/secrets_store.h"
#include "mail/setup/gmail_dialog.h"
#include "support/fake_google.h"
#include "support/fixtures.h"

using namespace brv;
using brv::test::FakeGoogle;
using brv::mail::setup::GmailDialog;

namespace {

void pump(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
}

class GmailDialogTest : public test::PrivateHomeTest {
protected:
    void SetUp() override
    {
        PrivateHomeTest::SetUp();
        mail::delete_password(mail::gmail::TOKEN_SECRET_ACCOUNT);
        google = std::make_unique<FakeGoogle>();
        env_.set("BRIEVON_GMAIL_API_BASE", google->baseUrl());
        env_.unset("GMAIL_CREDENTIALS_PATH");
        assets = tmp() + QStringLiteral("/assets");
        env_.set("BRIEVON_ASSETS_DIR", assets);
        writeFile(assets + QStringLiteral("/google_credentials_editor.json"), google->credentialsJson());
        writeFile(configPath(), R"({"mail_provider": "imap", "imap_host": "imap.example.test"})");
        core::actions().add(QString::fromLatin1(core::action::lire_mails), [this] { ++reloads; });
    }
    void TearDown() override
    {
        mail::delete_password(mail::gmail::TOKEN_SECRET_ACCOUNT);
        google.reset();
        PrivateHomeTest::TearDown();
    }

    QString credentialsPath() const { return configDir() + QStringLiteral("/credentials.json"); }
    QString tokenPath() const { return configDir() + QStringLiteral("/gmail_token.dat"); }
    QString provider() const { return core::_load_user_config().value(QStringLiteral("mail_provider")).toString(); }

    void storeValidSignIn()
    {
        mail::gmail::GmailCredentials c;
        c.token = QStringLiteral("ya29.stored-access");
        c.refresh_token = QStringLiteral("1//stored-refresh");
        c.expiry = QDateTime::currentDateTimeUtc().addSecs(3600);
        c.client_id = FakeGoogle::clientId();
        c.client_secret = FakeGoogle::clientSecret();
        c.token_uri = google->tokenUri();
        c.scopes = QStringList{mail::gmail::GMAIL_READONLY_SCOPE};
        mail::gmail::save_credentials(tokenPath(), c);
        google->acceptAccessToken(c.token);
    }

    std::unique_ptr<FakeGoogle> google;
    QString assets;
    int reloads = 0;
};

TEST_F(GmailDialogTest, TheWindowShowsItsTextsAndButtons)
{
    GmailDialog dlg;
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("🔐 Connexion Gmail"));
    EXPECT_EQ(dlg.size(), QSize(1100, 820));
    EXPECT_EQ(dlg.minimumSize(), QSize(950, 700));
    EXPECT_EQ(dlg.statusText(), QStringLiteral("Statut : en attente…"));
    EXPECT_EQ(dlg.authorizeButton()->text(), QStringLiteral("🌐 Autoriser Gmail"));
    EXPECT_EQ(dlg.testButton()->text(), QStringLiteral("✅ Tester"));
    EXPECT_EQ(dlg.closeButton()->text(), QStringLiteral("Fermer"));
    bool introFound = false;
    for (const QLabel* l : dlg.findChildren<QLabel*>())
        introFound |= l->text() == QStringLiteral("Connexion Gmail :\n1) Autoriser Gmail\n2) Tester");
    EXPECT_TRUE(introFound);
}

TEST_F(GmailDialogTest, AuthoriseInstallsTheClientFileThenSignsInThroughTheBrowser)
{
    test::BrowserDialogs dialogs;
    QFile::remove(credentialsPath());
    const QDateTime stamp = QDateTime::currentDateTimeUtc().addDays(-3);
    {
        QFile src(assets + QStringLiteral("/google_credentials_editor.json"));
        ASSERT_TRUE(src.open(QIODevice::ReadWrite));
        src.setFileTime(stamp, QFileDevice::FileModificationTime);
    }
    auto* root = new QWidget;
    core::appState().rootWindow = root;
    bool installedBeforeBrowser = false;
    dialogs.onOpen = [&](const QUrl&) { installedBeforeBrowser = QFileInfo::exists(credentialsPath()); };

    GmailDialog dlg;
    dlg.authorizeButton()->click();
    dialogs.join();
    EXPECT_TRUE(installedBeforeBrowser);

    EXPECT_EQ(readFile(credentialsPath()), google->credentialsJson());
    EXPECT_EQ(QFileInfo(credentialsPath()).lastModified().toUTC().toSecsSinceEpoch(), stamp.toSecsSinceEpoch());
    EXPECT_EQ(dialogs.callsOf(QStringLiteral("url")).size(), 1u);
    EXPECT_TRUE(dialogs.callsOf(QStringLiteral("error")).empty());
    EXPECT_EQ(dlg.statusText(), QStringLiteral("✅ Autorisation OK. Gmail connecté."));
    EXPECT_EQ(provider(), QStringLiteral("gmail"));
    EXPECT_EQ(core::_load_user_config().value(QStringLiteral("imap_host")).toString(), QStringLiteral("imap.example.test"));
    EXPECT_EQ(core::appState().var_statut.get(), QStringLiteral("✅ Gmail connecté"));
    EXPECT_EQ(reloads, 1);
    EXPECT_TRUE(mail::gmail::load_credentials(tokenPath()).has_value());

    // The main window comes back shortly after.
    pump(GmailDialog::kReleaseMs + 100);
    EXPECT_TRUE(root->isVisible());
    delete root;

    // A second authorisation leaves the installed client file alone.
    writeFile(credentialsPath(), google->credentialsJson() + "\n");
    dialogs.clear();
    dlg.authorizeButton()->click();
    EXPECT_EQ(readFile(credentialsPath()), google->credentialsJson() + "\n");
    EXPECT_TRUE(dialogs.callsOf(QStringLiteral("url")).empty());  // the token is valid now
    EXPECT_EQ(dlg.statusText(), QStringLiteral("✅ Autorisation OK. Gmail connecté."));
}

TEST_F(GmailDialogTest, AValidTokenAuthorisesWithoutBrowser)
{
    test::BrowserDialogs dialogs;
    writeFile(credentialsPath(), google->credentialsJson());
    storeValidSignIn();
    GmailDialog dlg;
    dlg.autoriser();
    EXPECT_TRUE(dialogs.callsOf(QStringLiteral("url")).empty());
    EXPECT_EQ(dlg.statusText(), QStringLiteral("✅ Autorisation OK. Gmail connecté."));
}

TEST_F(GmailDialogTest, ARefusedStoredGrantGivesWayToAFreshSignIn)
{
    test::BrowserDialogs dialogs;
    writeFile(credentialsPath(), google->credentialsJson());
    mail::gmail::GmailCredentials c;
    c.token = QStringLiteral("ya29.old");
    c.refresh_token = QStringLiteral("1//revoked");   // unknown to the server: invalid_grant
    c.expiry = QDateTime::currentDateTimeUtc().addSecs(-10);
    c.client_id = FakeGoogle::clientId();
    c.client_secret = FakeGoogle::clientSecret();
    c.token_uri = google->tokenUri();
    c.scopes = QStringList{mail::gmail::GMAIL_READONLY_SCOPE};
    mail::gmail::save_credentials(tokenPath(), c);

    GmailDialog dlg;
    dlg.autoriser();
    dialogs.join();
    EXPECT_TRUE(dialogs.callsOf(QStringLiteral("error")).empty());
    EXPECT_EQ(dialogs.callsOf(QStringLiteral("url")).size(), 1u);
    EXPECT_EQ(dlg.statusText(), QStringLiteral("✅ Autorisation OK. Gmail connecté."));
    const auto stored = mail::gmail::load_credentials(tokenPath());
    ASSERT_TRUE(stored.has_value());
    EXPECT_NE(stored->refresh_token, QStringLiteral("1//revoked"));
}

TEST_F(GmailDialogTest, AnnulerEndsTheWaitForTheBrowser)
{
    test::BrowserDialogs dialogs;
    dialogs.mode = test::BrowserDialogs::Mode::Stay;   // the user never answers in the browser
    writeFile(credentialsPath(), google->credentialsJson());
    bool clicked = false;
    QTimer::singleShot(500, [&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == QLatin1String("gmail_wait_dialog") && w->isVisible())
                for (QPushButton* b : w->findChildren<QPushButton*>())
                    if (b->text() == QLatin1String("Annuler")) {
                        b->click();
                        clicked = true;
                    }
    });
    QElapsedTimer clock;
    clock.start();
    GmailDialog dlg;
    dlg.autoriser();
    EXPECT_TRUE(clicked);
    EXPECT_LT(clock.elapsed(), 5000);
    ASSERT_EQ(dialogs.callsOf(QStringLiteral("error")).size(), 1u);
    EXPECT_EQ(dialogs.callsOf(QStringLiteral("error"))[0].text,
              QStringLiteral("Erreur autorisation : Attente du navigateur annulée."));
    EXPECT_EQ(dlg.statusText(), QStringLiteral("⛔ Autorisation KO."));
    EXPECT_FALSE(mail::gmail::load_credentials(tokenPath()).has_value());
}

TEST_F(GmailDialogTest, WithoutASuppliedClientFileTheAuthorisationStops)
{
    struct Case {
        const char* name;
        std::function<void(const QString& assetsDir)> prepare;
    };
    const std::vector<Case> cases{
        {"no asset", [](const QString& dir) { QFile::remove(dir + QStringLiteral("/google_credentials_editor.json")); }},
        {"the shipped placeholder",
         [](const QString& dir) {
             QFile::remove(dir + QStringLiteral("/google_credentials_editor.json"));
             ASSERT_TRUE(QFile::copy(QStringLiteral(BRIEVON_SOURCE_DIR "/assets/google_credentials_editor.json"),
                                     dir + QStringLiteral("/google_credentials_editor.json")));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::BrowserDialogs dialogs;
        QFile::remove(credentialsPath());
        c.prepare(assets);
        GmailDialog dlg;
        dlg.autoriser();
        const auto errors = dialogs.callsOf(QStringLiteral("error"));
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].title, QStringLiteral("Gmail"));
        EXPECT_EQ(errors[0].text, QStringLiteral("Fichier credentials éditeur introuvable.\nContacte le support."));
        EXPECT_TRUE(dialogs.callsOf(QStringLiteral("url")).empty());
        EXPECT_FALSE(QFileInfo::exists(credentialsPath()));
        EXPECT_EQ(dlg.statusText(), QStringLiteral("Statut : en attente…"));
        EXPECT_EQ(provider(), QStringLiteral("imap"));
    }
}

TEST_F(GmailDialogTest, AClientFileThatCannotBeCopiedStopsTheAuthorisation)
{
    test::BrowserDialogs dialogs;
    env_.set("TAVEL_DEBUG", QStringLiteral("1"));
    QDir().mkpath(home() + QStringLiteral("/Desktop"));
    const QString blocker = writeFile(tmp() + QStringLiteral("/not-a-folder"), "x");
    env_.set("BRIEVON_CONFIG", blocker + QStringLiteral("/config"));  // cannot be created

    GmailDialog dlg;
    dlg.autoriser();
    const auto errors = dialogs.callsOf(QStringLiteral("error"));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].title, QStringLiteral("Gmail"));
    EXPECT_TRUE(errors[0].text.startsWith(QStringLiteral("Erreur credentials : "))) << errors[0].text.toStdString();
    EXPECT_TRUE(dialogs.callsOf(QStringLiteral("url")).empty());
    EXPECT_EQ(dlg.statusText(), QStringLiteral("Statut : en attente…"));
    EXPECT_TRUE(QString::fromUtf8(readFile(home() + QStringLiteral("/Desktop/LOG_GMAIL_APP.txt")))
                    .startsWith(QStringLiteral("AUTO COPY FAIL: ")));
}

TEST_F(GmailDialogTest, AFailedAuthorisationIsReportedAndChangesNothing)
{
    test::BrowserDialogs dialogs;
    google->setConsent(false);
    GmailDialog dlg;
    dlg.autoriser();
    dialogs.join();
    const auto errors = dialogs.callsOf(QStringLiteral("error"));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].title, QStringLiteral("Gmail"));
    EXPECT_EQ(errors[0].text, QStringLiteral("Erreur autorisation : Autorisation Gmail refusée : access_denied"));
    EXPECT_EQ(dlg.statusText(), QStringLiteral("⛔ Autorisation KO."));
    EXPECT_EQ(provider(), QStringLiteral("imap"));
    EXPECT_EQ(reloads, 0);
}

TEST_F(GmailDialogTest, TestShowsTheNewestMailOrItsPlaceholders)
{
    test::BrowserDialogs dialogs;
    storeValidSignIn();
    GmailDialog dlg;
    dlg.tester();
    EXPECT_EQ(dlg.statusText(), QStringLiteral("✅ Test OK\nDe : (inconnu)\nObjet : (aucun mail)"));
    EXPECT_EQ(provider(), QStringLiteral("gmail"));
    EXPECT_EQ(reloads, 1);

    google->addMessage(FakeGoogle::message(QStringLiteral("m1"),
                                           {{QStringLiteral("From"), QStringLiteral("Maître Dupont <dupont@example.test>")},
                                            {QStringLiteral("Subject"), QStringLiteral("Audience du 5 janvier")}},
                                           FakeGoogle::textPart(QStringLiteral("text/plain"), QStringLiteral("Bonjour"))));
    dlg.testButton()->click();
    EXPECT_EQ(dlg.statusText(), QStringLiteral("✅ Test OK\nDe : Maître Dupont <dupont@example.test>\nObjet : Audience du 5 janvier"));
    EXPECT_TRUE(dialogs.callsOf(QStringLiteral("error")).empty());
}

TEST_F(GmailDialogTest, TestWithoutSignInOrClientFileFailsWithoutInstallingIt)
{
    test::BrowserDialogs dialogs;
    GmailDialog dlg;
    dlg.tester();
    const auto errors = dialogs.callsOf(QStringLiteral("error"));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].text, QStringLiteral("Test KO : credentials.json introuvable: ") + credentialsPath());
    EXPECT_EQ(dlg.statusText(), QStringLiteral("❌ Test KO."));
    EXPECT_FALSE(QFileInfo::exists(credentialsPath()));
    EXPECT_EQ(provider(), QStringLiteral("imap"));
}

TEST_F(GmailDialogTest, TheDebugLogRecordsEventsButNoToken)
{
    const QString log = home() + QStringLiteral("/Desktop/LOG_GMAIL_APP.txt");
    QDir().mkpath(home() + QStringLiteral("/Desktop"));

    // Without debug mode there is no log.
    {
        test::BrowserDialogs dialogs;
        storeValidSignIn();
        GmailDialog dlg;
        dlg.tester();
        EXPECT_FALSE(QFileInfo::exists(log));
        mail::delete_password(mail::gmail::TOKEN_SECRET_ACCOUNT);
        QFile::remove(tokenPath());
    }

    env_.set("TAVEL_DEBUG", QStringLiteral("yes"));
    test::BrowserDialogs dialogs;
    mail::setup::assistant_gmail(nullptr);
    auto* dlg = QApplication::topLevelWidgets().isEmpty() ? nullptr : [] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* g = qobject_cast<GmailDialog*>(w))
                return g;
        return static_cast<GmailDialog*>(nullptr);
    }();
    ASSERT_NE(dlg, nullptr);
    dlg->autoriser();
    dialogs.join();
    dlg->tester();
    dlg->close();

    const QString text = QString::fromUtf8(readFile(log));
    const QStringList lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_GE(lines.size(), 8);
    EXPECT_EQ(lines[0], QStringLiteral("=== assistant_gmail() OPEN ==="));
    EXPECT_EQ(lines[2], QStringLiteral("APP_SUPPORT_DIR=") + supportDir());
    EXPECT_EQ(lines[3], QStringLiteral("APP_CONFIG_DIR=") + configDir());
    EXPECT_TRUE(lines.contains(QStringLiteral("AUTO COPY credentials -> ") + credentialsPath()));
    EXPECT_TRUE(lines.contains(QStringLiteral("SET provider=gmail in CONFIG_PATH")));
    EXPECT_TRUE(lines.contains(QStringLiteral("AUTH OK")));
    EXPECT_TRUE(lines.contains(QStringLiteral("TEST OK")));
    const QStringList issued = google->issuedAccessTokens();
    ASSERT_FALSE(issued.isEmpty());
    for (const QString& t : issued)
        EXPECT_FALSE(text.contains(t));
    const auto stored = mail::gmail::load_credentials(tokenPath());
    ASSERT_TRUE(stored.has_value());
    EXPECT_FALSE(text.contains(stored->refresh_token));
}

TEST_F(GmailDialogTest, TheSettingsEntryOpensOneWindow)
{
    QWidget root;
    core::appState().rootWindow = &root;
    app::register_gmail_actions(&root);
    const QString name = QString::fromLatin1(core::action::assistant_gmail);
    ASSERT_TRUE(core::actions().has(name));
    core::actions().trigger(name);
    core::actions().trigger(name);
    const auto windows = root.findChildren<GmailDialog*>();
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_TRUE(windows[0]->isVisible());
    EXPECT_FALSE(windows[0]->isModal());
    windows[0]->close();
    pump(50);
    EXPECT_TRUE(root.findChildren<GmailDialog*>().isEmpty());
}

}  // namespace
