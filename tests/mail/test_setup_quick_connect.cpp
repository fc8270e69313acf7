// Quick connect: address checks, host guesses, and where the flow goes next.
#include <QFile>
#include <QJsonObject>
#include <QPushButton>
#include <gtest/gtest.h>

#include "core/actions.h"
#include "core/config.h"
#include "mail/secrets_store.h"
#include "mail/setup/provider_setup.h"
#include "mail/setup/quick_connect_tables.h"
#include "support/fixtures.h"
#include "support/scripted_dialogs.h"
#include "test_setup_helpers.h"

using namespace brv;
using namespace brv::test::setup;
using brv::mail::setup::guess_imap_settings;
using brv::test::PrivateHomeTest;
using brv::test::ScriptedDialogs;

namespace {

class QuickConnectTest : public PrivateHomeTest {
protected:
    // Fills the quick connect window and presses "Continuer"; returns the result code.
    static std::function<int(QDialog*)> fill(const QString& email, const QString& password = {},
                                             const QString& choice = QStringLiteral("Détection automatique"),
                                             QString* status = nullptr)
    {
        return [=](QDialog* d) {
            EXPECT_EQ(d->windowTitle(), "⚡ Connexion rapide");
            type(d, "qc_email", email);
            type(d, "qc_password", password);
            auto* combo = child<QComboBox>(d, "qc_hebergeur");
            if (combo)
                combo->setCurrentText(choice);
            click(d, "btn_continuer");
            if (status)
                *status = text(d, "qc_status");
            return d->result();
        };
    }
};

TEST(QuickConnectTables, Guesses)
{
    struct Case {
        const char* choice;
        const char* domain;
        const char* host;
        const char* message;
    } cases[] = {
        {"Détection automatique", "orange.fr", "imap.orange.fr", "Boîte Orange détectée"},
        {"Détection automatique", "wanadoo.fr", "imap.orange.fr", "Boîte Orange détectée"},
        {"Détection automatique", "neuf.fr", "imap.sfr.fr", "Boîte SFR détectée"},
        {"Détection automatique", "yahoo.com", "imap.mail.yahoo.com", "Boîte Yahoo détectée"},
        {"Détection automatique", "gmx.fr", "imap.gmx.net", "Boîte GMX détectée"},
        {"Détection automatique", "cabinet-durand.fr", "imap.cabinet-durand.fr", ""},
        // the chosen service wins over the domain
        {"OVH", "orange.fr", "ssl0.ovh.net", ""},
        {"IONOS", "cabinet-durand.fr", "imap.ionos.fr", ""},
        {"iCloud", "me.com", "imap.mail.me.com", ""},
        // the advanced choice has no host of its own
        {"Autre / paramètres avancés", "laposte.net", "imap.laposte.net", "Boîte La Poste détectée"},
        {"Autre / paramètres avancés", "example.org", "imap.example.org", ""},
    };
    for (const Case& c : cases) {
        const auto g = guess_imap_settings(QString::fromUtf8(c.choice), QString::fromUtf8(c.domain));
        EXPECT_EQ(g.host, c.host) << c.choice << " / " << c.domain;
        EXPECT_EQ(g.message, QString::fromUtf8(c.message)) << c.choice << " / " << c.domain;
        EXPECT_EQ(g.port, 993);
        EXPECT_TRUE(g.ssl);
    }
}

TEST(QuickConnectTables, ShapeOfTheTables)
{
    const auto& choices = mail::setup::quick_connect_choices();
    ASSERT_EQ(choices.size(), 13);
    EXPECT_EQ(choices.front(), "Détection automatique");
    EXPECT_EQ(choices.back(), "Autre / paramètres avancés");
    const auto& services = mail::setup::quick_connect_service_hosts();
    ASSERT_EQ(services.size(), 11u);
    for (size_t i = 0; i < services.size(); ++i)
        EXPECT_EQ(services[i].first, choices[int(i) + 1]);
    const auto& domains = mail::setup::quick_connect_domain_hosts();
    EXPECT_EQ(domains.size(), 15u);
    // A service present in both tables has the same host in both.
    const std::pair<const char*, const char*> same[] = {{"Orange", "orange.fr"}, {"Free", "free.fr"},
                                                        {"La Poste", "laposte.net"}, {"SFR", "sfr.fr"},
                                                        {"Bouygues / Bbox", "bbox.fr"}, {"OVH", "ovh.net"},
                                                        {"Yahoo", "yahoo.fr"}};
    for (const auto& [label, domain] : same)
        EXPECT_EQ(guess_imap_settings(QString::fromUtf8(label), {}).host,
                  guess_imap_settings(QStringLiteral("Détection automatique"), QString::fromUtf8(domain)).host)
            << label;
    for (const auto& row : domains) {
        EXPECT_EQ(row.domain, row.domain.toLower());
        EXPECT_FALSE(mail::setup::is_gmail_domain(row.domain));
    }
}

TEST_F(QuickConnectTest, GmailAddressGoesToTheGmailDialogAndWritesNothing)
{
    for (const char* address : {"Maitre.Durand@GMAIL.com", "  x@GoogleMail.COM "}) {
        int gmailOpened = 0;
        core::actions().add(QString::fromLatin1(core::action::assistant_gmail), [&] { ++gmailOpened; });
        ScriptedDialogs dlg;
        dlg.answerExec(fill(QString::fromUtf8(address), QStringLiteral("pw")));
        mail::setup::assistant_connexion_rapide();
        ASSERT_EQ(dlg.callsOf("info").size(), 1u) << address;
        EXPECT_EQ(dlg.callsOf("info")[0].title, "Gmail");
        EXPECT_EQ(dlg.callsOf("info")[0].text, "Compte Gmail détecté.\n\nCliquez sur « 🌐 Autoriser Gmail ».");
        EXPECT_EQ(gmailOpened, 1);
        EXPECT_FALSE(QFile::exists(configPath()));
        EXPECT_FALSE(mail::get_password(QString::fromUtf8(address).trimmed()).has_value());
    }
}

TEST_F(QuickConnectTest, OrangeIsDetectedAndTheImapDialogOpensPrefilled)
{
    const QByteArray before = R"({"mail_provider": "proton", "dossier_racine_pj": "/srv/Cabinet"})";
    writeFile(configPath(), before);
    KeychainAccount acc(QStringLiteral("jean"));
    const QString address = acc.name().section('@', 0, 0) + QStringLiteral("@Orange.fr");
    ScriptedDialogs dlg;
    QString status;
    dlg.answerExec(fill(QStringLiteral("  ") + address + QStringLiteral(" "), QStringLiteral("s3cret pw"),
                        QStringLiteral("Détection automatique"), &status));
    dlg.answerExec([&](QDialog* d) {
        EXPECT_EQ(d->windowTitle(), "Configuration IMAP (Autre)");
        EXPECT_EQ(text(d, "imap_host"), "imap.orange.fr");
        EXPECT_EQ(text(d, "imap_port"), "993");
        EXPECT_TRUE(child<QCheckBox>(d, "imap_ssl")->isChecked());
        EXPECT_EQ(text(d, "imap_user"), address);
        EXPECT_EQ(text(d, "imap_pass"), "s3cret pw");   // masked, carried over from the quick connect
        return int(QDialog::Rejected);   // the user leaves the IMAP dialog (Escape)
    });
    mail::setup::assistant_connexion_rapide();
    EXPECT_EQ(status, "Boîte Orange détectée");
    EXPECT_TRUE(dlg.callsOf("warning").empty());
    // Leaving the IMAP dialog keeps the configuration and the secret store as they were.
    EXPECT_EQ(readFile(configPath()), before);
    EXPECT_FALSE(mail::get_password(address).has_value());
}

TEST_F(QuickConnectTest, GuessAndPasswordAreWrittenWhenTheImapDialogSaves)
{
    writeFile(configPath(), R"({"mail_provider": "proton", "dossier_racine_pj": "/srv/Cabinet"})");
    KeychainAccount acc;
    ScriptedDialogs dlg;
    dlg.answerExec(fill(acc.name(), QStringLiteral("app-password")));
    dlg.answerExec([](QDialog* d) {
        child<QPushButton>(d, "btn_enregistrer")->click();
        return d->result();
    });
    mail::setup::assistant_connexion_rapide();
    EXPECT_EQ(mail::get_password(acc.imap(QStringLiteral("imap.example.test"), 993)).value_or(QString()), "app-password");
    const QJsonObject cfg = core::_load_user_config();
    EXPECT_EQ(cfg.value("imap_host").toString(), "imap.example.test");
    EXPECT_EQ(cfg.value("imap_port").toInt(), 993);
    EXPECT_TRUE(cfg.value("imap_port").isDouble());
    EXPECT_EQ(cfg.value("imap_user").toString(), acc.name());
    EXPECT_EQ(cfg.value("mail_provider").toString(), "imap");
    EXPECT_EQ(cfg.value("dossier_racine_pj").toString(), "/srv/Cabinet");
    EXPECT_FALSE(readFile(configPath()).contains("app-password"));
}

TEST_F(QuickConnectTest, ChosenServiceWinsAndUnknownDomainGetsImapPrefix)
{
    struct Case {
        const char* choice;
        const char* address;
        const char* host;
        const char* status;
    } cases[] = {
        {"OVH", "contact@orange.fr", "ssl0.ovh.net", "Préparation IMAP…"},
        {"OVH", "contact@cabinet-durand.fr", "ssl0.ovh.net", "Préparation IMAP…"},
        {"Détection automatique", "contact@cabinet-durand.fr", "imap.cabinet-durand.fr", "Préparation IMAP…"},
        {"Détection automatique", "contact@SFR.fr", "imap.sfr.fr", "Boîte SFR détectée"},
    };
    for (const Case& c : cases) {
        ScriptedDialogs dlg;
        QString status;
        QString host;
        dlg.answerExec(fill(QString::fromUtf8(c.address), {}, QString::fromUtf8(c.choice), &status));
        dlg.answerExec([&](QDialog* d) {
            host = text(d, "imap_host");
            return int(QDialog::Rejected);
        });
        mail::setup::assistant_connexion_rapide();
        EXPECT_EQ(host, c.host) << c.address;
        EXPECT_EQ(status, QString::fromUtf8(c.status)) << c.address;
        EXPECT_FALSE(QFile::exists(configPath()));
    }
}

TEST_F(QuickConnectTest, InvalidAddressesAreRefused)
{
    for (const char* address : {"@x", "x@", "x", "", "   "}) {
        ScriptedDialogs dlg;
        int result = -1;
        dlg.answerExec([&](QDialog* d) {
            fill(QString::fromUtf8(address))(d);
            result = d->result();
            return int(QDialog::Rejected);   // then the user cancels
        });
        mail::setup::assistant_connexion_rapide();
        ASSERT_EQ(dlg.callsOf("warning").size(), 1u) << address;
        EXPECT_EQ(dlg.callsOf("warning")[0].title, "Connexion rapide");
        EXPECT_EQ(dlg.callsOf("warning")[0].text, "Email invalide.");
        EXPECT_EQ(result, int(QDialog::Rejected)) << "the window stays open";
        EXPECT_EQ(dlg.callsOf("exec").size(), 1u);   // no IMAP dialog
        EXPECT_FALSE(QFile::exists(configPath()));
    }
}

TEST_F(QuickConnectTest, ProtonButtonOpensTheProtonDialogAndCancelOpensNothing)
{
    {
        ScriptedDialogs dlg;
        dlg.answerExec([](QDialog* d) {
            click(d, "btn_proton");
            return d->result();
        });
        dlg.answerExec([](QDialog* d) {
            EXPECT_EQ(d->windowTitle(), "Configuration Proton Bridge");
            return int(QDialog::Rejected);
        });
        mail::setup::assistant_connexion_rapide();
    }
    {
        ScriptedDialogs dlg;
        dlg.answerExec([](QDialog* d) {
            type(d, "qc_email", QStringLiteral("a@orange.fr"));
            click(d, "btn_annuler");
            return d->result();
        });
        mail::setup::assistant_connexion_rapide();
        EXPECT_EQ(dlg.calls().size(), 1u);
        EXPECT_FALSE(QFile::exists(configPath()));
    }
}

TEST_F(QuickConnectTest, WindowTexts)
{
    ScriptedDialogs dlg;
    dlg.answerExec([](QDialog* d) {
        EXPECT_EQ(text(d, "qc_intro"),
                  "Entrez votre email professionnel.\nTavel vous redirige automatiquement (Gmail / IMAP / Proton).");
        EXPECT_EQ(text(d, "qc_status"), "");
        auto* combo = child<QComboBox>(d, "qc_hebergeur");
        EXPECT_FALSE(combo->isEditable());
        EXPECT_EQ(combo->count(), 13);
        EXPECT_EQ(combo->currentText(), "Détection automatique");
        EXPECT_EQ(child<QLineEdit>(d, "qc_password")->echoMode(), QLineEdit::Password);
        EXPECT_EQ(d->size(), QSize(900, 700));
        EXPECT_EQ(d->minimumSize(), QSize(800, 580));
        return int(QDialog::Rejected);
    });
    mail::setup::assistant_connexion_rapide();
}

}  // namespace
