// A Microsoft mail read over IMAP XOAUTH2 and filed by step 3 keeps its raw message as
// mail_source/mail.eml; brievon-cli mails reads the same mailbox.
// ctest-resource-lock: microsoft_tokens
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <gtest/gtest.h>

#include "core/app_state.h"
#include "core/config.h"
#include "filing/classification_dialog.h"
#include "filing/filed_marks.h"
#include "filing/step3.h"
#include "mail/microsoft_mailbox.h"
#include "mail/microsoft_oauth.h"
#include "mail/secrets_store.h"
#include "support/dovecot.h"
#include "support/fake_microsoft.h"
#include "support/fixtures.h"
#include "support/scripted_dialogs.h"
#include "support/imap_session.h"

using namespace brv;

namespace {

const QString kUser = QStringLiteral("alice@example.test");

const QByteArray kMail =
    "From: =?utf-8?q?Ma=C3=AEtre_Dupont?= <dupont@example.test>\r\nTo: alice@example.test\r\n"
    "Cc: greffe@example.test\r\nSubject: =?utf-8?q?Pi=C3=A8ces_du_bail?=\r\nDate: Mon, 5 Jan 2026 09:30:00 +0100\r\n"
    "Message-ID: <bail@example.test>\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"zz\"\r\n\r\n"
    "--zz\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nVeuillez trouver le bail.\r\n"
    "--zz\r\nContent-Type: application/rtf; name=\"bail.rtf\"\r\nContent-Disposition: attachment; filename=\"bail.rtf\"\r\n\r\n"
    "{\\rtf1\\ansi Bail}\r\n--zz--\r\n";

class MsFilingTest : public test::PrivateHomeTest {
protected:
    static void SetUpTestSuite()
    {
        fake = new test::FakeMicrosoft;
        test::DovecotOptions o;
        o.user = kUser;
        o.plainPort = -1;
        o.tlsPort = 0;
        o.introspectionUrl = fake->introspectionUrl();
        o.messages = {{QStringLiteral("1.eml"), kMail}};
        dovecot = new test::Dovecot(o);
    }
    static void TearDownTestSuite()
    {
        delete dovecot;
        delete fake;
    }
    void SetUp() override
    {
        PrivateHomeTest::SetUp();
        if (!dovecot->ok())
            GTEST_SKIP() << dovecot->error().toStdString();
        env_.set("BRIEVON_MS_AUTHORITY", fake->authority());
        env_.set("BRIEVON_MS_IMAP_HOST", QStringLiteral("127.0.0.1"));
        env_.set("BRIEVON_MS_IMAP_PORT", QString::number(dovecot->tlsPort()));
        env_.set("BRIEVON_CA_FILE", dovecot->caFile());
        fake->addAccessToken(QStringLiteral("at-file"), kUser);
        QJsonObject c;
        c["mail_provider"] = "microsoft";
        c["microsoft_email"] = kUser;
        c["microsoft_client_id"] = "test-client";
        core::_save_user_config(c);
        mail::reset_ms_state();
        mail::delete_password(mail::MS_TOKENS_ACCOUNT);
    }
    void TearDown() override
    {
        mail::delete_password(mail::MS_TOKENS_ACCOUNT);
        mail::reset_ms_state();
        PrivateHomeTest::TearDown();
    }
    static test::FakeMicrosoft* fake;
    static test::Dovecot* dovecot;
};
test::FakeMicrosoft* MsFilingTest::fake = nullptr;

// The classification dialog answers DUPONT / Bail.
void fileIntoDupontBail(test::ScriptedDialogs& dialogs)
{
    dialogs.answerExec([](QDialog* d) {
        auto* c = qobject_cast<filing::ClassificationDialog*>(d);
        EXPECT_NE(c, nullptr);
        if (!c)
            return int(QDialog::Rejected);
        c->chooseClient(QStringLiteral("DUPONT"));
        c->chooseDossier(QStringLiteral("Bail"));
        c->confirm();
        return c->result();
    });
}
test::Dovecot* MsFilingTest::dovecot = nullptr;

}  // namespace

TEST_F(MsFilingTest, StepThreeKeepsTheRawMessage)
{
    mail::set_MS_TOKENS({{"access_token", "at-file"}});
    const QString root = home() + QStringLiteral("/Cabinet");
    QDir().mkpath(root + QStringLiteral("/DUPONT/Bail"));
    core::update_user_config(QStringLiteral("dossier_racine_pj"), root);
    core::appState().dossier_racine_pj = root;
    core::appState().MAIL_PROVIDER = QStringLiteral("microsoft");

    const mail::MailPage page = mail::get_last_emails_microsoft(20);
    ASSERT_EQ(page.mails.size(), 1u);
    const mail::MailRecord& m = page.mails[0];
    EXPECT_TRUE(m.id.startsWith(QLatin1String("ms:"))) << m.id.toStdString();
    EXPECT_EQ(test::imapUid(m.id), QStringLiteral("1"));
    ASSERT_EQ(m.attachments.size(), 1u);

    test::ScriptedDialogs dialogs;
    fileIntoDupontBail(dialogs);
    const filing::Step3Result r = filing::etape3_copie_pj(m, m.attachments, true);
    ASSERT_FALSE(r.stopped());
    EXPECT_EQ(QFileInfo(r.mailEml).fileName(), QStringLiteral("mail.eml"));
    EXPECT_EQ(readFile(r.mailEml), kMail);
    EXPECT_TRUE(QFileInfo::exists(r.mailPdf));
    EXPECT_FALSE(dovecot->anySeen());
}

TEST_F(MsFilingTest, TheRightMessageIsKeptAfterAnExpungeElsewhere)
{
    // A mailbox of its own: A (oldest), B, C from others.
    auto message = [](const char* subject) {
        return QByteArray("From: expediteur@example.test\r\nTo: alice@example.test\r\nSubject: ") + subject
             + "\r\nDate: Mon, 5 Jan 2026 09:30:00 +0100\r\nMIME-Version: 1.0\r\n"
               "Content-Type: multipart/mixed; boundary=\"q\"\r\n\r\n--q\r\nContent-Type: text/plain\r\n\r\nCorps "
             + subject + "\r\n--q\r\nContent-Type: application/pdf; name=\"" + subject
             + ".pdf\"\r\nContent-Disposition: attachment\r\n\r\n%PDF-1.4 " + subject + "\r\n--q--\r\n";
    };
    test::DovecotOptions o;
    o.user = kUser;
    o.plainPort = -1;
    o.tlsPort = 0;
    o.introspectionUrl = fake->introspectionUrl();
    o.messages = {{QStringLiteral("1.eml"), message("A")}, {QStringLiteral("2.eml"), message("B")},
                  {QStringLiteral("3.eml"), message("C")}};
    test::Dovecot box(o);
    ASSERT_TRUE(box.ok()) << box.error().toStdString();
    env_.set("BRIEVON_MS_IMAP_PORT", QString::number(box.tlsPort()));
    env_.set("BRIEVON_CA_FILE", box.caFile());
    mail::set_MS_TOKENS({{"access_token", "at-file"}});
    const QString root = home() + QStringLiteral("/Cabinet");
    QDir().mkpath(root + QStringLiteral("/DUPONT/Bail"));
    core::update_user_config(QStringLiteral("dossier_racine_pj"), root);
    core::appState().dossier_racine_pj = root;

    test::MailboxWriter phone(box.host(), box.tlsPort(), true, box.caFile(), kUser, box.password());
    mail::MailRecord b;
    // B is filed before the phone deletes A and D arrives.
    const auto list = [&b] {
        const mail::MailPage p = mail::get_last_emails_microsoft(20);
        if (b.id.isEmpty() && p.mails.size() == 3) {
            b = p.mails[1];
            filing::_mark_pj_ranged(b);
        }
        return p;
    };
    const test::ExpungeRound round = test::expungeOldestAndDeliver(list, phone, message("D"));
    const mail::MailPage& after = round.after;
    ASSERT_EQ(after.mails.size(), 3u);
    EXPECT_EQ(b.subject, QStringLiteral("B"));
    EXPECT_EQ(after.mails[0].subject, QStringLiteral("D"));
    const QSet<QString> marks = filing::_get_pj_ranged_set();
    for (const auto& m : after.mails)
        EXPECT_EQ(marks.contains(filing::_mail_unique_id(m)), m.id == b.id) << m.subject.toStdString();

    // Filing B now keeps B's own message, read by its id.
    test::ScriptedDialogs dialogs;
    fileIntoDupontBail(dialogs);
    const filing::Step3Result r = filing::etape3_copie_pj(b, b.attachments, true);
    ASSERT_FALSE(r.stopped());
    EXPECT_EQ(readFile(r.mailEml), message("B"));
    EXPECT_TRUE(mail::download_raw_email_microsoft(round.before.mails[2].id).isEmpty());
    EXPECT_FALSE(box.anySeen());
}

TEST_F(MsFilingTest, CliMailsReadsTheMicrosoftMailbox)
{
    // The stored record, as a sign-in leaves it.
    mail::_ms_save_auth(kUser, {{"access_token", "at-file"}, {"refresh_token", "rt-file"}, {"expires_in", 3600}});
    QProcess p;
    p.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
    p.start(QStringLiteral(BRIEVON_CLI_PATH), {QStringLiteral("mails"), QStringLiteral("--max"), QStringLiteral("5")});
    ASSERT_TRUE(p.waitForFinished(30000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    const QJsonObject out = QJsonDocument::fromJson(p.readAllStandardOutput()).object();
    const QJsonArray mails = out.value("mails").toArray();
    ASSERT_EQ(mails.size(), 1);
    EXPECT_EQ(test::imapUid(mails[0].toObject().value("id").toString()), QStringLiteral("1"));
    EXPECT_EQ(mails[0].toObject().value("subject").toString(), QStringLiteral("Pièces du bail"));
    EXPECT_TRUE(out.value("next_page_token").isNull());
}
