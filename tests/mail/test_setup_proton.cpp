// The Proton Bridge dialog and the first-launch provider choice.
#include <QApplication>
#include <QFile>
#include <QTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRadioButton>
#include <gtest/gtest.h>

#include "core/config.h"
#include "core/paths.h"
#include "core/session_state.h"
#include "mail/secrets_store.h"
#include "mail/setup/provider_setup.h"
#include "support/fixtures.h"
#include "support/scripted_dialogs.h"
#include "test_setup_helpers.h"

using namespace brv;
using namespace brv::test::setup;
using brv::test::PrivateHomeTest;
using brv::test::ScriptedDialogs;

namespace {

class ProtonDialogTest : public PrivateHomeTest {};

std::function<int(QDialog*)> saveWith(const QString& user, const QString& pass, int* result = nullptr)
{
    return [=](QDialog* d) {
        EXPECT_EQ(d->windowTitle(), "Configuration Proton Bridge");
        type(d, "proton_user", user);
        type(d, "proton_pass", pass);
        click(d, "btn_enregistrer");
        if (result)
            *result = d->result();
        return d->result();
    };
}

TEST_F(ProtonDialogTest, PrefillFromTheSecretStore)
{
    KeychainAccount acc(QStringLiteral("bridge"));
    mail::set_password(acc.name(), QStringLiteral("bridge-pw"));
    writeFile(configPath(), QStringLiteral(R"({"proton_bridge_user": "  %1 ", "proton_bridge_pass": "old"})").arg(acc.name()).toUtf8());
    ScriptedDialogs dlg;
    dlg.answerExec([&](QDialog* d) {
        EXPECT_EQ(d->size(), QSize(900, 650));
        EXPECT_EQ(d->maximumSize(), QSize(900, 650)) << "not resizable";
        EXPECT_EQ(text(d, "proton_user"), acc.name());
        EXPECT_EQ(text(d, "proton_pass"), "bridge-pw");
        EXPECT_EQ(child<QLineEdit>(d, "proton_pass")->echoMode(), QLineEdit::Password);
        return int(QDialog::Rejected);
    });
    mail::setup::config_proton_bridge(nullptr);
    EXPECT_TRUE(dlg.callsOf("error").empty());
}

TEST_F(ProtonDialogTest, PrefillFallsBackToThePasswordOfAnEarlierVersion)
{
    KeychainAccount acc(QStringLiteral("bridge"));
    writeFile(configPath(), QStringLiteral(R"({"proton_bridge_user": "%1", "proton_bridge_pass": "legacy-pw"})").arg(acc.name()).toUtf8());
    ScriptedDialogs dlg;
    dlg.answerExec([&](QDialog* d) {
        EXPECT_EQ(text(d, "proton_pass"), "legacy-pw");
        return int(QDialog::Rejected);
    });
    mail::setup::config_proton_bridge(nullptr);
    // Cancelling changes nothing.
    EXPECT_EQ(core::_load_user_config().value("proton_bridge_pass").toString(), "legacy-pw");
}

TEST_F(ProtonDialogTest, SaveMovesThePasswordOutOfTheFile)
{
    KeychainAccount acc(QStringLiteral("bridge"));
    writeFile(configPath(), R"({"mail_provider": "gmail", "proton_bridge_pass": "legacy-pw", "dossier_racine_pj": "/srv/Études"})");
    ScriptedDialogs dlg;
    int result = -1;
    dlg.answerExec(saveWith(QStringLiteral(" ") + acc.name() + QStringLiteral(" "), QStringLiteral(" new-pw "), &result));
    mail::setup::config_proton_bridge(nullptr);
    EXPECT_TRUE(dlg.callsOf("error").empty());
    EXPECT_EQ(result, int(QDialog::Accepted));

    EXPECT_EQ(mail::get_password(mail::proton_secret_account(acc.name())).value_or(QString()), "new-pw");
    EXPECT_EQ(mail::get_password(acc.name()), std::nullopt);
    const QByteArray raw = readFile(configPath());
    EXPECT_FALSE(raw.contains("pw")) << raw.toStdString();
    const QJsonObject cfg = core::_load_user_config();
    EXPECT_FALSE(cfg.contains("proton_bridge_pass"));
    EXPECT_EQ(cfg.value("proton_bridge_user").toString(), acc.name());
    EXPECT_EQ(cfg.value("mail_provider").toString(), "proton");
    EXPECT_EQ(cfg.value("dossier_racine_pj").toString(), "/srv/Études");
    EXPECT_TRUE(raw.contains("\\u00c9tudes")) << "escaped form";
    // handed to the reader for the next page read
    EXPECT_EQ(core::session().bridgeUser(), acc.name());
    EXPECT_EQ(core::session().bridgePass(), "new-pw");
}

TEST_F(ProtonDialogTest, EmptyFieldsAreAccepted)
{
    ScriptedDialogs dlg;
    int result = -1;
    dlg.answerExec(saveWith({}, QStringLiteral("no-account-for-me"), &result));
    mail::setup::config_proton_bridge(nullptr);
    EXPECT_TRUE(dlg.callsOf("error").empty());
    EXPECT_EQ(result, int(QDialog::Accepted));
    const QJsonObject cfg = core::_load_user_config();
    EXPECT_EQ(cfg.value("proton_bridge_user").toString("x"), "");
    EXPECT_EQ(cfg.value("mail_provider").toString(), "proton");
    EXPECT_FALSE(readFile(configPath()).contains("no-account-for-me"));
}

TEST_F(ProtonDialogTest, WriteFailureKeepsTheWindowOpen)
{
    env_.set("BRIEVON_BASE", tmp() + QStringLiteral("/base-is-a-file"));
    writeFile(tmp() + QStringLiteral("/base-is-a-file"), "x");
    ScriptedDialogs dlg;
    int result = -1;
    dlg.answerExec(saveWith({}, {}, &result));
    mail::setup::assistant_proton(nullptr);
    ASSERT_EQ(dlg.callsOf("error").size(), 1u);
    EXPECT_EQ(dlg.callsOf("error")[0].title, "Configuration Proton");
    EXPECT_EQ(result, int(QDialog::Rejected));
    EXPECT_TRUE(core::session().bridgeUser().isEmpty());
}

class ProviderChoiceTest : public PrivateHomeTest {};

TEST_F(ProviderChoiceTest, WindowAndChoices)
{
    ScriptedDialogs dlg;
    dlg.answerExec([](QDialog* d) {
        EXPECT_EQ(d->windowTitle(), "Configuration initiale");
        EXPECT_EQ(d->size(), QSize(900, 650));
        const std::pair<const char*, const char*> radios[] = {
            {"provider_gmail", "Gmail"},
            {"provider_microsoft", "Microsoft (Outlook / Office 365)"},
            {"provider_proton", "Proton Mail"},
            {"provider_imap", "IMAP (Autre)"},
        };
        for (const auto& [name, label] : radios)
            EXPECT_EQ(child<QRadioButton>(d, name)->text(), QString::fromUtf8(label));
        EXPECT_TRUE(child<QRadioButton>(d, "provider_gmail")->isChecked());
        return int(QDialog::Rejected);
    });
    EXPECT_FALSE(mail::setup::choisir_fournisseur_mail(nullptr).has_value());
    EXPECT_FALSE(QFile::exists(configPath())) << "closing without Valider writes nothing";
}

TEST_F(ProviderChoiceTest, ValiderWritesANewFileWithOnlyTheProvider)
{
    for (const char* provider : {"gmail", "microsoft", "proton", "imap"}) {
        writeFile(configPath(), R"({"mail_provider": "gmail", "dossier_racine_pj": "/srv/Cabinet"})");
        ScriptedDialogs dlg;
        dlg.answerExec([&](QDialog* d) {
            child<QRadioButton>(d, (std::string("provider_") + provider).c_str())->setChecked(true);
            click(d, "btn_valider");
            return d->result();
        });
        EXPECT_EQ(mail::setup::choisir_fournisseur_mail(nullptr).value_or(QString()), provider);
        const QJsonObject cfg = QJsonDocument::fromJson(readFile(configPath())).object();
        EXPECT_EQ(cfg, QJsonObject({{"mail_provider", QString::fromLatin1(provider)}})) << provider;
    }
}

}  // namespace

namespace {

// With the real window system dialogs: the stay-on-top period at the start must not end
// the window's modal run.
TEST_F(ProviderChoiceTest, StaysOpenAfterItsFirst200ms)
{
    bool visibleLate = false;
    QTimer::singleShot(450, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible() && d->windowTitle() == "Configuration initiale") {
                visibleLate = true;
                child<QRadioButton>(d, "provider_imap")->setChecked(true);
                click(d, "btn_valider");
            }
        }
    });
    QTimer::singleShot(3000, [] {
        if (QWidget* m = QApplication::activeModalWidget())
            m->close();
    });
    const auto written = mail::setup::choisir_fournisseur_mail(nullptr);
    EXPECT_TRUE(visibleLate);
    EXPECT_EQ(written.value_or(QString()), "imap");
}

}  // namespace
