// The other-IMAP dialog: checks, connection test against a private Dovecot, save.
#include <QFile>
#include <QJsonArray>
#include <QUuid>
#include <QJsonObject>
#include <gtest/gtest.h>
#include <memory>

#include "app_mail/core/config.h"
#include "app_mail/core/dialogs.h"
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

TEST_F(ImapDialogTest, PlainTestUsesTheStoredPasswordWhenTheFieldIsEmpty)
{
    needServer();
    mail::set_password(server_->user(), server_->password());
    const QString port = QString::number(server_->port());
    const auto boxes = run({"127.0.0.1", port, server_->user(), "", false}, "btn_tester");
    mail::delete_password(server_->user());
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, "info");
    EXPECT_EQ(boxes[0].text, "Connexion IMAP OK ✅");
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
    EXPECT_EQ(mail::get_password(acc.name()).value_or(QString()), "pw with blanks");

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
    mail::set_password(acc.name(), QStringLiteral("kept"));
    int result = -1;
    const auto boxes = run({"imap.cabinet.fr", "", acc.name(), ""}, "btn_enregistrer", &result);
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(result, int(QDialog::Accepted));
    EXPECT_EQ(mail::get_password(acc.name()).value_or(QString()), "kept");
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
