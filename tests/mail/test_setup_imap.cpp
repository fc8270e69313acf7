// The other-IMAP dialog: checks, connection test against a private Dovecot, save.
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QJsonArray>
#include <QUuid>
#include <QJsonObject>
#include <gtest/gtest.h>
#include <memory>

#include "core/config.h"
#include "core/dialogs.h"
#include "mail/imap/imap_client.h"
#include "mail/secrets_store.h"
#include "mail/setup/provider_setup.h"
#include "support/dovecot.h"
#include "support/fixtures.h"
#include "support/scripted_dialogs.h"
#include "test_setup_helpers.h"

using namespace brv;
using namespace brv::test::setup;
using brv::test::Dovecot;
using brv::test::DovecotOptions;
using brv::test::PrivateHomeTest;
using brv::test::ScriptedDialogs;

namespace {

const QString kFailurePrefix = QStringLiteral(
    "Impossible de se connecter en IMAP.\n\nÀ vérifier :\n1) IMAP bien activé chez le fournisseur\n"
    "2) Mot de passe applicatif (souvent obligatoire)\n3) Serveur/port/SSL corrects\n\nDétail : ");

struct ImapForm {
    QString host, port, user, password;
    bool ssl = true;
};

// Fills the IMAP dialog and presses a button; the dialog's result after it.
std::function<int(QDialog*)> press(const ImapForm& f, const char* button, int* result = nullptr)
{
    return [=](QDialog* d) {
        EXPECT_EQ(d->windowTitle(), "Configuration IMAP (Autre)");
        type(d, "imap_host", f.host);
        type(d, "imap_port", f.port);
        type(d, "imap_user", f.user);
        type(d, "imap_pass", f.password);
        child<QCheckBox>(d, "imap_ssl")->setChecked(f.ssl);
        click(d, button);
        if (result)
            *result = d->result();
        return d->result();
    };
}

class ImapDialogTest : public PrivateHomeTest {
protected:
    static void SetUpTestSuite()
    {
        QString why;
        if (!Dovecot::available(&why))
            return;
        DovecotOptions o;
        // an account of its own in the shared test keyring
        o.user = QStringLiteral("setup-imap-") + QUuid::createUuid().toString(QUuid::WithoutBraces).left(8)
                 + QStringLiteral("@example.test");
        o.password = QStringLiteral("s3cret");
        o.plainPort = 0;
        o.tlsPort = 0;
        o.messages = Dovecot::numberedMessages(1);
        server_ = new Dovecot(o);
    }
    static void TearDownTestSuite()
    {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override
    {
        PrivateHomeTest::SetUp();
        env_.unset("BRIEVON_CA_FILE");
    }
    void needServer()
    {
        if (!server_)
            GTEST_SKIP() << "Dovecot not available";
        ASSERT_TRUE(server_->ok()) << server_->error().toStdString();
    }
    // Runs the dialog once with one button press; returns the boxes it showed.
    std::vector<ScriptedDialogs::Call> run(const ImapForm& f, const char* button, int* result = nullptr)
    {
        ScriptedDialogs dlg;
        dlg.answerExec(press(f, button, result));
        mail::setup::config_imap_other(nullptr);
        std::vector<ScriptedDialogs::Call> boxes;
        for (const auto& c : dlg.calls())
            if (c.kind != "exec")
                boxes.push_back(c);
        return boxes;
    }
    static Dovecot* server_;
};
Dovecot* ImapDialogTest::server_ = nullptr;

TEST_F(ImapDialogTest, WindowAndPrefill)
{
    writeFile(configPath(), R"({"imap_host": "mail.cabinet.fr", "imap_user": "me@cabinet.fr", "imap_ssl": false, "imap_port": 143})");
    ScriptedDialogs dlg;
    dlg.answerExec([](QDialog* d) {
        // Sized to its content (nothing cut, no empty corner), with "Annuler".
        EXPECT_TRUE(d->size().expandedTo(d->minimumSizeHint()) == d->size()) << "the content fits";
        EXPECT_LT(d->width(), 900);
        EXPECT_LT(d->height(), 650);
        EXPECT_GE(d->width(), core::width_for_title(d, d->windowTitle()));
        EXPECT_EQ(child<QAbstractButton>(d, "btn_annuler")->text(), "Annuler");
        EXPECT_EQ(text(d, "imap_host"), "mail.cabinet.fr");
        EXPECT_EQ(text(d, "imap_port"), "143");
        EXPECT_FALSE(child<QCheckBox>(d, "imap_ssl")->isChecked());
        EXPECT_EQ(text(d, "imap_user"), "me@cabinet.fr");
        EXPECT_EQ(text(d, "imap_pass"), "");
        EXPECT_EQ(child<QLineEdit>(d, "imap_pass")->echoMode(), QLineEdit::Password);
        type(d, "imap_pass", QStringLiteral("abc"));
        EXPECT_EQ(child<QLineEdit>(d, "imap_pass")->displayText(), "***");
#if defined(Q_OS_LINUX)
        EXPECT_EQ(text(d, "keychain_notice"),
                  "✅ Le mot de passe est stocké dans le trousseau du système (Secret Service).\n"
                  "Il n'est jamais écrit dans le fichier de configuration.");
#endif
        EXPECT_EQ(text(d, "imap_help"),
                  "📌 Avant de tester :\n1. Activer IMAP chez le fournisseur (GMX, Gmail, etc.)\n"
                  "2. Créer un mot de passe applicatif si nécessaire\n"
                  "3. Utiliser ce mot de passe ici (ou l'enregistrer dans le Trousseau)");
        EXPECT_EQ(child<QAbstractButton>(d, "btn_tester")->text(), "Tester la connexion IMAP");
        EXPECT_EQ(child<QAbstractButton>(d, "btn_enregistrer")->text(), "Enregistrer");
        return int(QDialog::Rejected);
    });
    mail::setup::config_imap_other(nullptr);

    // Without settings: port 993 and TLS on.
    QFile::remove(configPath());
    dlg.answerExec([](QDialog* d) {
        EXPECT_EQ(text(d, "imap_host"), "");
        EXPECT_EQ(text(d, "imap_port"), "993");
        EXPECT_TRUE(child<QCheckBox>(d, "imap_ssl")->isChecked());
        return int(QDialog::Rejected);
    });
    mail::setup::config_imap_other(nullptr);
}

TEST_F(ImapDialogTest, ChecksComeBeforeAnyConnection)
{
    struct Case {
        ImapForm form;
        const char* text;
    } cases[] = {
        {{"", "993", "me@x.fr", "pw"}, "Serveur et utilisateur sont obligatoires."},
        {{"imap.x.fr", "993", "   ", "pw"}, "Serveur et utilisateur sont obligatoires."},
        {{"  ", "abc", "", "pw"}, "Serveur et utilisateur sont obligatoires."},
        {{"127.0.0.1", "abc", "me@x.fr", "pw"}, "Port invalide (ex: 993)."},
        {{"127.0.0.1", "99.3", "me@x.fr", "pw"}, "Port invalide (ex: 993)."},
        {{"127.0.0.1", "0", "me@x.fr", "pw"}, "Port invalide (ex: 993)."},
        {{"127.0.0.1", "-993", "me@x.fr", "pw"}, "Port invalide (ex: 993)."},
        {{"127.0.0.1", "65536", "me@x.fr", "pw"}, "Port invalide (ex: 993)."},
    };
    for (const Case& c : cases) {
        for (const char* button : {"btn_tester", "btn_enregistrer"}) {
            int result = -1;
            const auto boxes = run(c.form, button, &result);
            ASSERT_EQ(boxes.size(), 1u) << c.text << " " << button;
            EXPECT_EQ(boxes[0].kind, "warning");
            EXPECT_EQ(boxes[0].title, "IMAP");
            EXPECT_EQ(boxes[0].text, QString::fromUtf8(c.text));
            EXPECT_EQ(result, int(QDialog::Rejected)) << "the window stays open";
            EXPECT_FALSE(QFile::exists(configPath()));
        }
    }
}

TEST_F(ImapDialogTest, TestWithoutAnyPasswordAsksForOne)
{
    KeychainAccount acc;
    const auto boxes = run({"127.0.0.1", "", acc.name(), ""}, "btn_tester");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, "warning");
    EXPECT_EQ(boxes[0].title, "IMAP");
    EXPECT_EQ(boxes[0].text, "Mot de passe manquant.\n\n➡️ Saisis un mot de passe (idéalement un mot de passe applicatif),\n"
                             "ou enregistre-le d'abord via 'Enregistrer'.");
}

TEST_F(ImapDialogTest, ConnectionTestOverTls)
{
    needServer();
    env_.set("BRIEVON_CA_FILE", server_->caFile());
    const QString port = QString::number(server_->tlsPort());
    const auto boxes = run({"127.0.0.1", port, server_->user(), server_->password(), true}, "btn_tester");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, "info");
    EXPECT_EQ(boxes[0].title, "Test IMAP");
    EXPECT_EQ(boxes[0].text, "Connexion IMAP OK ✅");
    // The test neither writes the configuration nor marks mail read.
    EXPECT_FALSE(QFile::exists(configPath()));
    EXPECT_FALSE(server_->anySeen());
}

TEST_F(ImapDialogTest, TlsWithoutTrustForTheServerFails)
{
    needServer();
    const QString port = QString::number(server_->tlsPort());
    const auto boxes = run({"127.0.0.1", port, server_->user(), server_->password(), true}, "btn_tester");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, "error");
    EXPECT_EQ(boxes[0].title, "Test IMAP");
    EXPECT_TRUE(boxes[0].text.startsWith(kFailurePrefix)) << boxes[0].text.toStdString();
}

TEST_F(ImapDialogTest, PlainTestUsesStartTlsAndTheStoredPasswordWhenTheFieldIsEmpty)
{
    needServer();
    // The password an earlier version kept under the bare user is moved to this server's account.
    const QString account = mail::imap_secret_account(server_->user(), QStringLiteral("127.0.0.1"), server_->port());
    mail::set_password(server_->user(), server_->password());
    env_.set("BRIEVON_CA_FILE", server_->caFile());
    const QString port = QString::number(server_->port());
    const auto boxes = run({"127.0.0.1", port, server_->user(), "", false}, "btn_tester");
    EXPECT_EQ(mail::get_password(account), server_->password());
    EXPECT_EQ(mail::get_password(server_->user()), std::nullopt);
    mail::delete_password(account);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, "info");
    EXPECT_EQ(boxes[0].text, "Connexion IMAP OK ✅");
    // "SSL/TLS" unticked, the server offers STARTTLS: the password went encrypted.
    EXPECT_TRUE(server_->logText().contains(QStringLiteral("method=PLAIN")));
    for (const QString& line : server_->logText().split(QLatin1Char('\n'))) {
        if (line.contains(QStringLiteral("Login: user=<") + server_->user())) {
            EXPECT_TRUE(line.contains(QStringLiteral(", TLS"))) << line.toStdString();
        }
    }
}

TEST_F(ImapDialogTest, FailuresShowTheChecklistAndTheDetail)
{
    needServer();
    struct Case {
        const char* what;
        ImapForm form;
    } cases[] = {
        {"wrong password", {"127.0.0.1", QString::number(server_->port()), server_->user(), "wrong", false}},
        {"nothing listening", {"127.0.0.1", QString::number(Dovecot::freePort()), server_->user(), "pw", false}},
    };
    for (const Case& c : cases) {
        const auto boxes = run(c.form, "btn_tester");
        ASSERT_EQ(boxes.size(), 1u) << c.what;
        EXPECT_EQ(boxes[0].kind, "error") << c.what;
        EXPECT_EQ(boxes[0].title, "Test IMAP");
        EXPECT_TRUE(boxes[0].text.startsWith(kFailurePrefix)) << boxes[0].text.toStdString();
        EXPECT_GT(boxes[0].text.size(), kFailurePrefix.size()) << c.what << ": the detail is empty";
        EXPECT_FALSE(boxes[0].text.contains("wrong")) << "the password is not shown";
    }
}

TEST_F(ImapDialogTest, SaveStoresThePasswordAndWritesTheSettings)
{
    KeychainAccount acc;
    writeFile(configPath(), R"({"mail_provider": "gmail", "note": "Café", "pj_ranged_ids": ["a"]})");
    int result = -1;
    const auto boxes = run({" imap.cabinet.fr ", " 1993 ", " " + acc.name() + " ", " pw with blanks ", false},
                           "btn_enregistrer", &result);
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(result, int(QDialog::Accepted));
    EXPECT_EQ(mail::get_password(acc.imap(QStringLiteral("imap.cabinet.fr"), 1993)).value_or(QString()), "pw with blanks");
    EXPECT_EQ(mail::get_password(acc.name()), std::nullopt);

    const QJsonObject cfg = core::_load_user_config();
    EXPECT_EQ(cfg.value("imap_host").toString(), "imap.cabinet.fr");
    EXPECT_TRUE(cfg.value("imap_port").isDouble());
    EXPECT_EQ(cfg.value("imap_port").toInt(), 1993);
    EXPECT_TRUE(cfg.value("imap_ssl").isBool());
    EXPECT_FALSE(cfg.value("imap_ssl").toBool(true));
    EXPECT_EQ(cfg.value("imap_user").toString(), acc.name());
    EXPECT_EQ(cfg.value("mail_provider").toString(), "imap");
    EXPECT_EQ(cfg.value("pj_ranged_ids").toArray().size(), 1);
    const QByteArray raw = readFile(configPath());
    EXPECT_TRUE(raw.contains("Café")) << "non-ASCII written as itself";
    EXPECT_FALSE(raw.contains("pw with blanks"));
}

TEST_F(ImapDialogTest, SaveWithAnEmptyFieldKeepsTheStoredPassword)
{
    KeychainAccount acc;
    mail::set_password(acc.imap(QStringLiteral("imap.cabinet.fr"), 993), QStringLiteral("kept"));
    int result = -1;
    const auto boxes = run({"imap.cabinet.fr", "", acc.name(), ""}, "btn_enregistrer", &result);
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(result, int(QDialog::Accepted));
    EXPECT_EQ(mail::get_password(acc.imap(QStringLiteral("imap.cabinet.fr"), 993)).value_or(QString()), "kept");
    EXPECT_EQ(core::_load_user_config().value("imap_port").toInt(), 993);
}

TEST_F(ImapDialogTest, MenuEntryReportsFailuresUnderImap)
{
    // The configuration folder is a file: saving cannot write and says so.
    QFile::remove(configPath());
    env_.set("BRIEVON_BASE", tmp() + QStringLiteral("/base-is-a-file"));
    writeFile(tmp() + QStringLiteral("/base-is-a-file"), "x");
    ScriptedDialogs dlg;
    int result = -1;
    dlg.answerExec(press({"imap.cabinet.fr", "993", "me@cabinet.fr", ""}, "btn_enregistrer", &result));
    mail::setup::assistant_imap(nullptr);
    ASSERT_EQ(dlg.callsOf("error").size(), 1u);
    EXPECT_EQ(dlg.callsOf("error")[0].title, "Configuration IMAP");
    EXPECT_EQ(result, int(QDialog::Rejected)) << "the window stays open";
}

}  // namespace

namespace {

class ImapDialogPolicyTest : public PrivateHomeTest {
protected:
    void SetUp() override
    {
        PrivateHomeTest::SetUp();
        QString why;
        if (!Dovecot::available(&why))
            GTEST_SKIP() << why.toStdString();
    }
};

}  // namespace

// "SSL/TLS" unticked and no STARTTLS offered: LOGIN to a server outside this machine (the
// check stood in for) is refused, with what to do, unless "Autoriser la connexion non
// chiffrée" is ticked; the choice is saved with the settings.
TEST_F(ImapDialogPolicyTest, CleartextToARemoteServerOnlyWhenTheUserAllowsIt)
{
    DovecotOptions o;
    o.messages = Dovecot::numberedMessages(1);
    Dovecot d(o);
    ASSERT_TRUE(d.ok()) << d.error().toStdString();
    brv::mail::imap::setLoopbackCheckForTests([](const QHostAddress&) { return false; });
    struct Cleanup {
        ~Cleanup() { brv::mail::imap::setLoopbackCheckForTests(nullptr); }
    } cleanup;
    const ImapForm form{"127.0.0.1", QString::number(d.port()), d.user(), d.password(), false};
    auto drive = [&](bool allow, const char* button) {
        ScriptedDialogs dlg;
        dlg.answerExec([&](QDialog* dialog) {
            auto* box = child<QCheckBox>(dialog, "imap_allow_unencrypted");
            EXPECT_EQ(box->text(), "Autoriser la connexion non chiffrée");
            box->setChecked(allow);
            return press(form, button)(dialog);
        });
        mail::setup::config_imap_other(nullptr);
        std::vector<ScriptedDialogs::Call> boxes;
        for (const auto& c : dlg.calls())
            if (c.kind != "exec")
                boxes.push_back(c);
        return boxes;
    };
    auto boxes = drive(false, "btn_tester");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, "error");
    EXPECT_TRUE(boxes[0].text.endsWith(
        QStringLiteral("Connexion non chiffrée refusée : 127.0.0.1:%1 ne propose pas STARTTLS et le mot de passe circulerait "
                       "en clair sur le réseau. Cochez « SSL/TLS » (port 993 en général) ou, si vous acceptez ce risque, "
                       "« Autoriser la connexion non chiffrée » : les réglages de cette fenêtre.")
            .arg(d.port())))
        << boxes[0].text.toStdString();
    EXPECT_FALSE(d.logText().contains(QStringLiteral("Login: user="))) << "nothing sent";
    boxes = drive(true, "btn_tester");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Connexion IMAP OK ✅");
    KeychainAccount acc;
    boxes = drive(true, "btn_enregistrer");
    EXPECT_TRUE(boxes.empty());
    EXPECT_TRUE(core::_load_user_config().value("imap_allow_unencrypted").toBool());
    mail::delete_password(mail::imap_secret_account(d.user(), QStringLiteral("127.0.0.1"), d.port()));
}

// The test says OK only when INBOX opens: a log-in that works on a mailbox the account
// may not read is a failure with its own words.
TEST_F(ImapDialogPolicyTest, ConnectionTestOpensInbox)
{
    DovecotOptions o;
    o.messages = Dovecot::numberedMessages(1);
    // Lookup without the read right: the log-in works, EXAMINE INBOX is refused.
    o.files = {{QStringLiteral("global-acl"), "INBOX owner l\n"}};
    o.extraConfig = QStringLiteral("mail_plugins = acl\nplugin {\n  acl = vfile:@ROOT@/global-acl\n}\n");
    Dovecot d(o);
    ASSERT_TRUE(d.ok()) << d.error().toStdString();
    ScriptedDialogs dlg;
    dlg.answerExec(press({"127.0.0.1", QString::number(d.port()), d.user(), d.password(), false}, "btn_tester"));
    mail::setup::config_imap_other(nullptr);
    const auto errors = dlg.callsOf("error");
    ASSERT_EQ(errors.size(), 1u) << d.logText().toStdString();
    EXPECT_EQ(errors[0].title, "Test IMAP");
    EXPECT_TRUE(errors[0].text.startsWith(kFailurePrefix));
    EXPECT_TRUE(errors[0].text.endsWith(QStringLiteral("Identification réussie, mais la boîte de réception (INBOX) ne "
                                                       "s'ouvre pas sur 127.0.0.1:%1 : l'accès IMAP est peut-être limité "
                                                       "pour ce compte chez le fournisseur.")
                                            .arg(d.port())))
        << errors[0].text.toStdString() << "\n" << d.logText().toStdString();
    EXPECT_TRUE(dlg.callsOf("info").empty());
}

// A Bridge user and an IMAP user of the same address: each dialog keeps its own password.
TEST_F(ImapDialogPolicyTest, TheProtonAndImapDialogsNeverTouchEachOthersPassword)
{
    KeychainAccount acc(QStringLiteral("shared"));
    const QString imapAccount = acc.imap(QStringLiteral("imap.cabinet.fr"), 993);
    auto saveProton = [&](const QString& pw) {
        ScriptedDialogs dlg;
        dlg.answerExec([&](QDialog* d) {
            type(d, "proton_user", acc.name());
            type(d, "proton_pass", pw);
            click(d, "btn_enregistrer");
            return d->result();
        });
        mail::setup::config_proton_bridge(nullptr);
    };
    auto protonPrefill = [&] {
        QString shown;
        ScriptedDialogs dlg;
        dlg.answerExec([&](QDialog* d) {
            shown = text(d, "proton_pass");
            return int(QDialog::Rejected);
        });
        mail::setup::config_proton_bridge(nullptr);
        return shown;
    };
    saveProton(QStringLiteral("bridge-pw"));
    ScriptedDialogs dlg;
    dlg.answerExec(press({"imap.cabinet.fr", "993", acc.name(), "imap-pw"}, "btn_enregistrer"));
    mail::setup::config_imap_other(nullptr);
    EXPECT_EQ(protonPrefill(), "bridge-pw");
    EXPECT_EQ(mail::get_password(imapAccount), QStringLiteral("imap-pw"));
    saveProton(QStringLiteral("bridge-pw-2"));
    EXPECT_EQ(mail::get_password(imapAccount), QStringLiteral("imap-pw"));
    EXPECT_EQ(protonPrefill(), "bridge-pw-2");
}
