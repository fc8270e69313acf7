// "Configurer Microsoft" end to end with a test browser that follows the authorisation
// page of the local identity endpoints to the loopback server, and "Test IMAP MS"
// against a private Dovecot with XOAUTH2.
// ctest-resource-lock: microsoft_tokens
#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QJsonDocument>
#include <QProgressDialog>
#include <QTcpServer>
#include <QTimer>
#include <QUrlQuery>
#include <gtest/gtest.h>
#include <thread>

#include "core/actions.h"
#include "core/config.h"
#include "app/wiring.h"
#include "mail/microsoft_oauth.h"
#include "mail/secrets_store.h"
#include "mail/setup/microsoft_connect.h"
#include "support/dovecot.h"
#include "support/fake_microsoft.h"
#include "support/fixtures.h"
#include "support/scripted_dialogs.h"

using namespace brv;

namespace {

const QString kErrorTitle = QStringLiteral("🟦 Microsoft — Erreur");
const QString kErrorText = QStringLiteral(
    "Connexion Microsoft impossible.\n\n1) Vérifie ta connexion Internet.\n2) Re-clique sur 🟦 Microsoft.");

int freePort()
{
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    return s.serverPort();
}

// A browser that follows the authorisation page (302) to the loopback callback.
class TestBrowser : public test::ScriptedDialogs {
public:
    bool follow = true;
    int delayMs = 0;
    test::HttpReply callbackReply;
    QUrl opened;
    ~TestBrowser() override { join(); }
    bool openUrl(const QUrl& url) override
    {
        ScriptedDialogs::openUrl(url);
        opened = url;
        if (follow) {
            join();
            worker_ = std::thread([this, url] {
                std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
                const test::HttpReply authorize = test::httpGetUrl(url.toString(QUrl::FullyEncoded));
                if (authorize.status == 302)
                    callbackReply = test::httpGetUrl(QString::fromUtf8(authorize.header("location")));
            });
        }
        return true;
    }
    void join()
    {
        if (worker_.joinable())
            worker_.join();
    }

private:
    std::thread worker_;
};

class MsConnectTest : public test::PrivateHomeTest {
protected:
    void SetUp() override
    {
        PrivateHomeTest::SetUp();
        env_.set("BRIEVON_MS_AUTHORITY", fake.authority());
        env_.set("MS_CLIENT_ID", QStringLiteral("11111111-2222-3333-4444-555555555555"));
        mail::reset_ms_state();
        mail::delete_password(mail::MS_TOKENS_ACCOUNT);
        options.redirect_uri = QStringLiteral("http://localhost:%1/callback").arg(freePort());
        options.wait_sec = 20;
    }
    void TearDown() override
    {
        mail::delete_password(mail::MS_TOKENS_ACCOUNT);
        mail::reset_ms_state();
        PrivateHomeTest::TearDown();
    }
    std::vector<test::ScriptedDialogs::Call> boxes() const
    {
        std::vector<test::ScriptedDialogs::Call> out;
        for (const auto& c : browser.calls())
            if (c.kind == QLatin1String("info") || c.kind == QLatin1String("warning") || c.kind == QLatin1String("error"))
                out.push_back(c);
        return out;
    }
    void expectErrorBox(const QString& detailPart = {})
    {
        const auto b = boxes();
        ASSERT_EQ(b.size(), 1u);
        EXPECT_EQ(b[0].kind, QStringLiteral("error"));
        EXPECT_EQ(b[0].title, kErrorTitle);
        if (detailPart.isEmpty()) {
            EXPECT_EQ(b[0].text, kErrorText);
        } else {
            EXPECT_TRUE(b[0].text.startsWith(kErrorText + QStringLiteral("\n\nDétail (debug) : "))) << b[0].text.toStdString();
            EXPECT_TRUE(b[0].text.contains(detailPart)) << b[0].text.toStdString();
        }
    }

    test::FakeMicrosoft fake;
    TestBrowser browser;
    mail::setup::MicrosoftSignInOptions options;
};

}  // namespace

TEST_F(MsConnectTest, SignInSucceedsKeepsTokensAndLeavesTheWindowResponsive)
{
    browser.delayMs = 400;
    int ticks = 0;
    bool secondWasIgnored = false;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        ++ticks;
        if (ticks == 2) {
            // A second sign-in while the first waits does nothing.
            mail::setup::connecter_microsoft_ui(nullptr, options);
            secondWasIgnored = browser.callsOf(QStringLiteral("url")).size() == 1 && mail::setup::microsoft_signin_running();
        }
    });
    timer.start(50);
    mail::setup::connecter_microsoft_ui(nullptr, options);
    timer.stop();
    browser.join();

    EXPECT_GE(ticks, 3);   // the event loop kept running during the wait
    EXPECT_TRUE(secondWasIgnored);
    EXPECT_FALSE(mail::setup::microsoft_signin_running());

    // The authorisation address.
    const QUrlQuery q(browser.opened.query(QUrl::FullyEncoded).replace('+', QStringLiteral("%20")));
    EXPECT_EQ(browser.opened.path(), QStringLiteral("/common/oauth2/v2.0/authorize"));
    EXPECT_EQ(q.queryItemValue("client_id"), QStringLiteral("11111111-2222-3333-4444-555555555555"));
    EXPECT_EQ(q.queryItemValue("redirect_uri", QUrl::FullyDecoded), options.redirect_uri);
    EXPECT_EQ(q.queryItemValue("scope", QUrl::FullyDecoded), mail::SIGNIN_SCOPES().join(' '));
    EXPECT_EQ(q.queryItemValue("code_challenge_method"), QStringLiteral("S256"));
    EXPECT_EQ(q.queryItemValue("prompt"), QStringLiteral("select_account"));
    EXPECT_EQ(q.queryItemValue("state").size(), 24);

    // The browser saw the success page; the box names the account.
    EXPECT_EQ(browser.callbackReply.status, 200);
    EXPECT_TRUE(browser.callbackReply.body.contains("Connexion Microsoft reussie."));
    const auto b = boxes();
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(b[0].kind, QStringLiteral("info"));
    EXPECT_EQ(b[0].title, QStringLiteral("🟦 Microsoft — Connexion OK ✅"));
    EXPECT_EQ(b[0].text, QStringLiteral("Connexion Microsoft réussie.\n\nCompte : alice@example.test"));

    // The exchange used the same verifier-bearing request and the same redirect.
    const auto reqs = fake.tokenRequests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].form.value("redirect_uri"), options.redirect_uri);
    EXPECT_EQ(reqs[0].form.value("code_verifier").size(), 86);
    EXPECT_FALSE(reqs[0].form.contains("client_secret"));

    // Memory, configuration and secret store.
    const mail::TokenRecord mem = mail::MS_TOKENS();
    EXPECT_FALSE(mem.value("access_token").toString().isEmpty());
    EXPECT_EQ(mail::MS_EMAIL_USED(), std::optional<QString>(QStringLiteral("alice@example.test")));
    const QJsonObject cfg = core::_load_user_config();
    EXPECT_EQ(cfg.value("mail_provider").toString(), QStringLiteral("microsoft"));
    EXPECT_EQ(cfg.value("microsoft_email").toString(), QStringLiteral("alice@example.test"));
    EXPECT_EQ(cfg.value("microsoft_client_id").toString(), QStringLiteral("11111111-2222-3333-4444-555555555555"));
    EXPECT_FALSE(readFile(configPath()).contains(mem.value("access_token").toString().toUtf8()));
    const auto stored = mail::get_password(mail::MS_TOKENS_ACCOUNT);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(QJsonDocument::fromJson(stored->toUtf8()).object().value("refresh_token"), mem.value("refresh_token"));
}

TEST_F(MsConnectTest, DebugBoxShowsLengthsButNeverTokens)
{
    env_.set("TAVEL_DEBUG", QStringLiteral("yes"));
    fake.setExpiresIn(3599);
    mail::setup::connecter_microsoft_ui(nullptr, options);
    browser.join();
    const auto b = boxes();
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(b[0].title, QStringLiteral("🟦 Microsoft — Debug OAuth ✅"));
    const mail::TokenRecord t = mail::MS_TOKENS();
    const QString at = t.value("access_token").toString();
    EXPECT_EQ(b[0].text, QStringLiteral("OAuth Microsoft OK.\n\n- email: alice@example.test\n- access_token: OK (%1 chars)\n"
                                        "- refresh_token: OK\n- scope: %2\n- expires_in: 3599")
                             .arg(at.size())
                             .arg(mail::SIGNIN_SCOPES().join(' ')));
    EXPECT_FALSE(b[0].text.contains(at));
    EXPECT_FALSE(b[0].text.contains(t.value("refresh_token").toString()));
}

TEST_F(MsConnectTest, IdTokenWithoutAddress)
{
    fake.setIdTokenClaims({{"name", "Alice"}, {"oid", "0000"}});
    mail::setup::connecter_microsoft_ui(nullptr, options);
    browser.join();
    const auto b = boxes();
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(b[0].text, QStringLiteral("Connexion Microsoft réussie.\n\nCompte : (non défini)"));
    EXPECT_FALSE(mail::MS_EMAIL_USED().has_value());
    EXPECT_FALSE(core::_load_user_config().contains("microsoft_email"));
}

TEST_F(MsConnectTest, FailuresShowTheErrorBoxBeforeAnyExchange)
{
    struct Case {
        const char* name;
        test::FakeMicrosoft::AuthorizeMode mode;
        bool debug;
        QString detail;
        QByteArray page;
    } cases[] = {
        {"cancelled consent", test::FakeMicrosoft::AuthorizeMode::Deny, false, QString(), "Connexion Microsoft annulee / erreur."},
        {"cancelled consent, debug", test::FakeMicrosoft::AuthorizeMode::Deny, true,
         QStringLiteral("Code OAuth manquant (callback reçu mais aucun code)."), "Connexion Microsoft annulee / erreur."},
        {"foreign state", test::FakeMicrosoft::AuthorizeMode::ForeignState, true, QStringLiteral("State OAuth"),
         "Connexion Microsoft reussie."},
    };
    writeFile(configPath(), R"({"mail_provider": "imap", "imap_host": "imap.example.test"})");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        browser.clear();
        fake.setAuthorizeMode(c.mode);
        if (c.debug)
            env_.set("TAVEL_DEBUG", QStringLiteral("1"));
        else
            env_.unset("TAVEL_DEBUG");
        mail::setup::connecter_microsoft_ui(nullptr, options);
        browser.join();
        EXPECT_TRUE(browser.callbackReply.body.contains(c.page));
        expectErrorBox(c.detail);
        EXPECT_TRUE(fake.tokenRequests().empty());
        EXPECT_TRUE(mail::MS_TOKENS().isEmpty());
        // A failed sign-in leaves the working provider and writes no client id.
        EXPECT_EQ(core::_load_user_config().value("mail_provider").toString(), QStringLiteral("imap"));
        EXPECT_FALSE(core::_load_user_config().contains("microsoft_client_id"));
    }
}

TEST_F(MsConnectTest, TokenEndpointRefusalAndMissingAccessToken)
{
    env_.set("TAVEL_DEBUG", QStringLiteral("1"));
    fake.queueTokenAnswer({400, "application/json", R"({"error":"invalid_grant","error_description":"AADSTS54005: code used"})"});
    mail::setup::connecter_microsoft_ui(nullptr, options);
    browser.join();
    expectErrorBox(QStringLiteral("HTTP 400 token error: invalid_grant | AADSTS54005: code used"));

    browser.clear();
    fake.queueTokenAnswer({200, "application/json", R"({"token_type":"Bearer","expires_in":3599})"});
    mail::setup::connecter_microsoft_ui(nullptr, options);
    browser.join();
    expectErrorBox(QStringLiteral("Token manquant : access_token absent."));
}

TEST_F(MsConnectTest, MissingClientIdSaysSoAndLeavesTheProviderAlone)
{
    if (!QStringLiteral(BRIEVON_MS_CLIENT_ID).isEmpty())
        GTEST_SKIP() << "this build carries a client id";
    env_.unset("MS_CLIENT_ID");
    const QByteArray before = R"({"mail_provider": "gmail", "dossier_racine_pj": "/srv/Cabinet"})";
    writeFile(configPath(), before);
    for (bool debug : {false, true}) {
        browser.clear();
        if (debug)
            env_.set("TAVEL_DEBUG", QStringLiteral("1"));
        mail::setup::connecter_microsoft_ui(nullptr, options);
        const auto b = boxes();
        ASSERT_EQ(b.size(), 1u);
        EXPECT_EQ(b[0].kind, QStringLiteral("error"));
        EXPECT_EQ(b[0].title, kErrorTitle);
        EXPECT_EQ(b[0].text, QStringLiteral("Connexion Microsoft impossible : cette installation n'a pas d'identifiant "
                                            "d'application Microsoft (client_id manquant).\n\nLe fournisseur mail n'a "
                                            "pas été changé. Contacte le support."));
        EXPECT_FALSE(b[0].text.contains(QStringLiteral("Internet")));
        EXPECT_TRUE(browser.callsOf(QStringLiteral("url")).empty());
        EXPECT_EQ(readFile(configPath()), before);
    }
}

TEST_F(MsConnectTest, CallbackPortInUseFailsWithTheSystemText)
{
    QTcpServer holder;
    ASSERT_TRUE(holder.listen(QHostAddress::LocalHost, 0));
    options.redirect_uri = QStringLiteral("http://localhost:%1/callback").arg(holder.serverPort());
    env_.set("TAVEL_DEBUG", QStringLiteral("1"));
    mail::setup::connecter_microsoft_ui(nullptr, options);
    expectErrorBox(QStringLiteral("already in use"));   // the system's own text
    EXPECT_TRUE(browser.callsOf(QStringLiteral("url")).empty());
    EXPECT_FALSE(mail::setup::microsoft_signin_running());
}

TEST_F(MsConnectTest, CancelButtonOfTheWaitingDialogEndsTheWait)
{
    browser.follow = false;
    env_.set("TAVEL_DEBUG", QStringLiteral("1"));
    bool clicked = false;
    QTimer::singleShot(500, [&] {   // the waiting dialog shows within half a second
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* dlg = qobject_cast<QProgressDialog*>(w);
            if (dlg && dlg->objectName() == QLatin1String("microsoft_wait_dialog") && dlg->isVisible()) {
                EXPECT_EQ(dlg->windowTitle(), mail::setup::MS_WAIT_TITLE);
                for (QAbstractButton* b : dlg->findChildren<QAbstractButton*>())
                    if (b->text() == QLatin1String("Annuler")) {
                        b->click();
                        clicked = true;
                    }
            }
        }
    });
    QElapsedTimer clock;
    clock.start();
    mail::setup::connecter_microsoft_ui(nullptr, options);
    EXPECT_TRUE(clicked);
    EXPECT_LT(clock.elapsed(), 5000);
    expectErrorBox(QStringLiteral("annulée"));
    // The loopback server is closed.
    EXPECT_EQ(test::httpGetUrl(options.redirect_uri + QStringLiteral("?code=a&state=b")).status, -1);
}

TEST_F(MsConnectTest, WaitingWithoutAnswerTimesOut)
{
    browser.follow = false;
    env_.set("TAVEL_DEBUG", QStringLiteral("1"));
    options.wait_sec = 1;   // the wait never goes below 5 s
    mail::setup::connecter_microsoft_ui(nullptr, options);
    expectErrorBox(QStringLiteral("Timeout attente callback OAuth"));
}

TEST_F(MsConnectTest, ActionsAreRegistered)
{
    app::register_microsoft_actions(nullptr);
    EXPECT_TRUE(core::actions().has(QString::fromLatin1(core::action::connecter_microsoft_ui)));
    EXPECT_TRUE(core::actions().has(QString::fromLatin1(core::action::test_imap_microsoft_ui)));
    // With nothing in memory the IMAP test only warns.
    core::actions().trigger(QString::fromLatin1(core::action::test_imap_microsoft_ui));
    const auto b = boxes();
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(b[0].kind, QStringLiteral("warning"));
    EXPECT_EQ(b[0].title, QStringLiteral("🧪 IMAP Microsoft"));
    EXPECT_EQ(b[0].text,
              QStringLiteral("Aucun token Microsoft en mémoire.\n\nClique d'abord sur 🟦 Microsoft pour t'authentifier."));
}

// ---------------------------------------------------------------- Test IMAP MS

namespace {

class MsImapTestTest : public MsConnectTest {
protected:
    static void SetUpTestSuite()
    {
        ident = new test::FakeMicrosoft;
        test::DovecotOptions o;
        o.user = QStringLiteral("alice@example.test");
        o.plainPort = -1;
        o.tlsPort = 0;
        o.introspectionUrl = ident->introspectionUrl();
        o.messages = test::Dovecot::numberedMessages(2);
        dovecot = new test::Dovecot(o);
    }
    static void TearDownTestSuite()
    {
        delete dovecot;
        delete ident;
    }
    void SetUp() override
    {
        MsConnectTest::SetUp();
        if (!dovecot->ok())
            GTEST_SKIP() << dovecot->error().toStdString();
        env_.set("BRIEVON_MS_AUTHORITY", ident->authority());
        env_.set("BRIEVON_MS_IMAP_HOST", QStringLiteral("127.0.0.1"));
        env_.set("BRIEVON_MS_IMAP_PORT", QString::number(dovecot->tlsPort()));
        env_.set("BRIEVON_CA_FILE", dovecot->caFile());
        ident->addAccessToken(QStringLiteral("at-ok"), QStringLiteral("alice@example.test"));
        core::update_user_config(QStringLiteral("microsoft_email"), QStringLiteral("alice@example.test"));
    }
    static test::FakeMicrosoft* ident;
    static test::Dovecot* dovecot;
};
test::FakeMicrosoft* MsImapTestTest::ident = nullptr;
test::Dovecot* MsImapTestTest::dovecot = nullptr;

}  // namespace

TEST_F(MsImapTestTest, Outcomes)
{
    const qint64 later = mail::_ms_now_ts() + 3600;
    ident->addRefreshToken(QStringLiteral("rt-ok"));
    struct Case {
        const char* name;
        mail::TokenRecord tokens;
        bool email;
        QString kind, title, text;   // text: exact, or prefix when it ends with "…"
    } cases[] = {
        {"valid token", {{"access_token", "at-ok"}, {"_expires_at", later}}, true, "info", "🧪 IMAP Microsoft",
         QStringLiteral("IMAP XOAUTH2 OK ✅\nSELECT INBOX OK ✅")},
        {"no expiry: refreshed first", {{"access_token", "at-unknown"}, {"refresh_token", "rt-ok"}}, true, "info",
         "🧪 IMAP Microsoft", QStringLiteral("IMAP XOAUTH2 OK ✅\nSELECT INBOX OK ✅")},
        {"no refresh token", {{"access_token", "at-ok"}}, true, "error", "🧪 IMAP Microsoft — Erreur",
         QStringLiteral("refresh_token manquant (re-login requis)")},
        {"refused token", {{"access_token", "at-refused"}, {"_expires_at", later}}, true, "error",
         "🧪 IMAP Microsoft — Erreur", QStringLiteral("AUTHENTICATE failed: …")},
        {"no address", {{"access_token", "at-ok"}, {"_expires_at", later}}, false, "warning", "🧪 IMAP Microsoft",
         QStringLiteral("Email Microsoft manquant.\n\nRe-clique sur 🟦 Microsoft pour finaliser la connexion.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        browser.clear();
        mail::set_MS_TOKENS(c.tokens);
        core::update_user_config(QStringLiteral("microsoft_email"), c.email ? QStringLiteral("alice@example.test") : QString());
        mail::setup::test_imap_microsoft_ui(nullptr);
        const auto b = boxes();
        ASSERT_EQ(b.size(), 1u);
        EXPECT_EQ(b[0].kind, c.kind);
        EXPECT_EQ(b[0].title, QString::fromUtf8(c.title.toUtf8()));
        if (c.text.endsWith(QStringLiteral("…")))
            EXPECT_TRUE(b[0].text.startsWith(c.text.chopped(1))) << b[0].text.toStdString();
        else
            EXPECT_EQ(b[0].text, c.text);
        EXPECT_EQ(mail::MS_TOKENS(), c.tokens);   // the test never stores a refreshed record
    }
    EXPECT_FALSE(dovecot->anySeen());
}

// The secret store refuses the token record (a Secret Service whose session has no
// keyring to write into): the sign-in works for the session and says that it was not kept,
// rather than "Connexion Microsoft réussie." and "Token expiré" at the next start. Run by
// MsRefusedTokenWrite below, inside such a session.
TEST_F(MsConnectTest, RefusedTokenWriteIsSaid)
{
    if (!qEnvironmentVariableIsSet("BRV_REFUSING_KEYRING"))
        GTEST_SKIP() << "runs inside the session of MsRefusedTokenWrite.InAKeyringThatRefusesWrites";
    mail::setup::connecter_microsoft_ui(nullptr, options);
    browser.join();
    const auto b = boxes();
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(b[0].kind, QStringLiteral("warning"));
    EXPECT_EQ(b[0].title, QStringLiteral("🟦 Microsoft — Jeton non enregistré"));
    EXPECT_TRUE(b[0].text.startsWith(QStringLiteral("Connexion Microsoft réussie pour cette session (compte : "
                                                    "alice@example.test), mais jeton non enregistré dans le trousseau "
                                                    "(Keychain set_password failed: ")))
        << b[0].text.toStdString();
    EXPECT_TRUE(b[0].text.endsWith(QStringLiteral(").\n\nAu prochain démarrage, il faudra refaire 🟦 Microsoft (menu "
                                                  "« Configurer Microsoft »).")))
        << b[0].text.toStdString();
    EXPECT_FALSE(mail::MS_TOKENS().value("access_token").toString().isEmpty());
    EXPECT_EQ(core::_load_user_config().value("mail_provider").toString(), QStringLiteral("microsoft"));
}

TEST(MsRefusedTokenWrite, InAKeyringThatRefusesWrites)
{
    if (qEnvironmentVariableIsSet("BRV_REFUSING_KEYRING"))
        GTEST_SKIP() << "the session's own run";
    for (const char* tool : {"/usr/bin/dbus-run-session", "/usr/bin/gnome-keyring-daemon"})
        if (!QFileInfo(QString::fromLatin1(tool)).isExecutable())
            GTEST_SKIP() << tool << " is not installed";
    // A private session bus with a Secret Service that has no keyring at all: reads find
    // nothing, writes are refused ("Object does not exist at path …/collection/login").
    QTemporaryDir dir;
    const QString script = dir.filePath(QStringLiteral("refusing-keyring.sh"));
    {
        QFile f(script);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("export HOME=\"$1\" XDG_RUNTIME_DIR=\"$1/run\"; shift\n"
                "mkdir -p \"$XDG_RUNTIME_DIR\"; chmod 700 \"$XDG_RUNTIME_DIR\"\n"
                "gnome-keyring-daemon --foreground --components=secrets >/dev/null 2>&1 &\n"
                "k=$!\n"
                "for i in $(seq 50); do dbus-send --session --print-reply --dest=org.freedesktop.DBus / "
                "org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q true && break; "
                "sleep 0.1; done\n"
                "\"$@\"; rc=$?\nkill $k; wait $k 2>/dev/null\nexit $rc\n");
    }
    QProcess p;
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.insert(QStringLiteral("BRV_REFUSING_KEYRING"), QStringLiteral("1"));
    p.setProcessEnvironment(e);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("/usr/bin/dbus-run-session"),
            {QStringLiteral("--"), QStringLiteral("sh"), script, dir.path(), QCoreApplication::applicationFilePath(),
             QStringLiteral("--gtest_filter=MsConnectTest.RefusedTokenWriteIsSaid")});
    ASSERT_TRUE(p.waitForFinished(180000));
    const QString out = QString::fromUtf8(p.readAll());
    EXPECT_EQ(p.exitCode(), 0) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("[  PASSED  ] 1 test."))) << out.toStdString();
}
