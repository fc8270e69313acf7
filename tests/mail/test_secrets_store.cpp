// The secret store over the Secret Service of the test session, and the configuration's
// use of it for the Proton Bridge password.
#include <QJsonObject>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>

#include "core/config.h"
#include "core/errors.h"
#include "core/session_state.h"
#include "app/wiring.h"
#include "mail/secrets_store.h"
#include "support/fixtures.h"

using namespace brv;

namespace {

class SecretsTest : public brv::test::PrivateHomeTest {
protected:
    void SetUp() override
    {
        PrivateHomeTest::SetUp();
        account_ = QStringLiteral("test-%1@example.test").arg(QUuid::createUuid().toString(QUuid::Id128).left(12));
    }
    void TearDown() override
    {
        mail::delete_password(account_);
        PrivateHomeTest::TearDown();
    }
    QString account_;
};

}  // namespace

TEST_F(SecretsTest, SetReplacesReadTrims)
{
    EXPECT_EQ(mail::get_password(account_), std::nullopt);
    mail::set_password(account_, QStringLiteral("first"));
    mail::set_password(account_, QStringLiteral("second"));
    EXPECT_EQ(mail::get_password(account_), QStringLiteral("second"));
    // The account is trimmed on both sides of the store.
    EXPECT_EQ(mail::get_password(QStringLiteral("  ") + account_ + QStringLiteral(" ")), QStringLiteral("second"));
    mail::set_password(account_, QStringLiteral("  padded secret \n"));
    EXPECT_EQ(mail::get_password(account_), QStringLiteral("padded secret"));
    mail::set_password(account_, QStringLiteral("   "));
    EXPECT_EQ(mail::get_password(account_), std::nullopt);
    // Another service is another entry.
    EXPECT_EQ(mail::get_password(account_, QStringLiteral("Brievon-other")), std::nullopt);
}

TEST_F(SecretsTest, WorksFromWorkerThreads)
{
    const QString account = account_;
    QtConcurrent::run([account] { mail::set_password(account, QStringLiteral("from-worker")); }).waitForFinished();
    EXPECT_EQ(mail::get_password(account_), QStringLiteral("from-worker"));
    EXPECT_EQ(QtConcurrent::run([account] { return mail::get_password(account); }).result(),
              QStringLiteral("from-worker"));
}

TEST_F(SecretsTest, BlankAccountIsRefusedAndReadsAsNothing)
{
    for (const QString& blank : {QString(), QStringLiteral("   ")}) {
        try {
            mail::set_password(blank, QStringLiteral("x"));
            FAIL();
        } catch (const core::UserError& e) {
            EXPECT_EQ(e.text(), QStringLiteral("account vide (Keychain)"));
        }
        EXPECT_EQ(mail::get_password(blank), std::nullopt);
    }
}

TEST_F(SecretsTest, ConfigurationMovesAnOldBridgePasswordIntoTheKeychain)
{
    app::install_mail_services();
    core::_save_user_config(QJsonObject{{"mail_provider", "proton"},
                                        {"proton_bridge_user", account_},
                                        {"proton_bridge_pass", "legacy-pass"}});
    core::charger_config();
    EXPECT_EQ(core::session().bridgeUser(), account_);
    EXPECT_EQ(core::session().bridgePass(), QStringLiteral("legacy-pass"));
    EXPECT_EQ(mail::get_password(mail::proton_secret_account(account_)), QStringLiteral("legacy-pass"));
    EXPECT_FALSE(core::_load_user_config().contains(QStringLiteral("proton_bridge_pass")));

    // Later starts read it from the keychain.
    core::session().setBridgePass(QString());
    mail::set_password(mail::proton_secret_account(account_), QStringLiteral("from-keychain"));
    core::charger_config();
    EXPECT_EQ(core::session().bridgePass(), QStringLiteral("from-keychain"));
    mail::delete_password(mail::proton_secret_account(account_));
}

// An earlier version kept one entry per user name, whatever the provider: it is read once
// and moved to the provider's account; a Bridge user and an IMAP user of the same address
// each take their copy before the old entry goes.
TEST_F(SecretsTest, AnOldEntryIsMovedToEachProvidersAccount)
{
    const QString proton = mail::proton_secret_account(account_);
    const QString imap = mail::imap_secret_account(account_, QStringLiteral("Mail.Example.test"), 143);
    EXPECT_EQ(proton, QStringLiteral("proton:") + account_);
    EXPECT_EQ(imap, QStringLiteral("imap:%1@mail.example.test:143").arg(account_));

    // Only one mailbox of that name: moved at the first read, the old entry removed.
    core::_save_user_config(QJsonObject{{"proton_bridge_user", account_}});
    mail::set_password(account_, QStringLiteral("old"));
    EXPECT_EQ(mail::read_account_password(proton, account_), QStringLiteral("old"));
    EXPECT_EQ(mail::get_password(proton), QStringLiteral("old"));
    EXPECT_EQ(mail::get_password(account_), std::nullopt);
    EXPECT_EQ(mail::read_account_password(proton, account_), QStringLiteral("old"));

    // Both mailboxes of the configuration share the user name: each gets its copy, and the
    // old entry goes with the second.
    mail::delete_password(proton);
    core::_save_user_config(QJsonObject{{"proton_bridge_user", account_},
                                        {"imap_host", "mail.example.test"},
                                        {"imap_port", 143},
                                        {"imap_user", account_}});
    mail::set_password(account_, QStringLiteral("shared"));
    EXPECT_EQ(mail::read_account_password(proton, account_), QStringLiteral("shared"));
    EXPECT_EQ(mail::get_password(account_), QStringLiteral("shared"));
    EXPECT_EQ(mail::read_account_password(imap, account_), QStringLiteral("shared"));
    EXPECT_EQ(mail::get_password(account_), std::nullopt);

    // From then on the two never touch each other.
    mail::set_password(imap, QStringLiteral("imap-pw"));
    EXPECT_EQ(mail::read_account_password(proton, account_), QStringLiteral("shared"));
    mail::set_password(proton, QStringLiteral("bridge-pw"));
    EXPECT_EQ(mail::read_account_password(imap, account_), QStringLiteral("imap-pw"));
    mail::delete_password(proton);
    mail::delete_password(imap);
}
