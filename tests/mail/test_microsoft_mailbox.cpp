// The Microsoft mailbox over IMAP XOAUTH2, against a private Dovecot on implicit TLS
// whose oauth2 passdb asks the local identity endpoints.
// ctest-resource-lock: microsoft_tokens
#include <QJsonDocument>
#include <QTcpServer>
#include <gtest/gtest.h>

#include "core/config.h"
#include "mail/imap/imap_reader.h"
#include "mail/microsoft_mailbox.h"
#include "mail/microsoft_oauth.h"
#include "mail/secrets_store.h"
#include "support/dovecot.h"
#include "support/fake_microsoft.h"
#include "support/fixtures.h"
#include "support/imap_session.h"

using namespace brv;

namespace {

const QString kUser = QStringLiteral("alice@example.test");

QByteArray ownMessage(int i)
{
    return QStringLiteral("From: Alice <alice@example.test>\r\nTo: bob@example.test\r\nSubject: Envoi %1\r\n"
                          "Date: Thu, 1 Jan 2026 09:00:00 +0000\r\nContent-Type: text/plain\r\n\r\nMoi %1\r\n")
        .arg(i)
        .toUtf8();
}

const QByteArray kHtmlOnly =
    "From: =?utf-8?q?Cabinet_=C3=89tude?= <etude@example.test>\r\nSubject: =?utf-8?b?UsOpdW5pb24=?=\r\n"
    "Date: Fri, 2 Jan 2026 10:00:00 +0000\r\nMIME-Version: 1.0\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
    "<html><head><style>p{color:red}</style></head><body><p>Bonjour&nbsp;Ma&icirc;tre,</p>\r\n"
    "<p>Ligne 1<br>Ligne 2<BR />Ligne 3</p><script>alert(1)</script><div>Fin</div></body></html>\r\n";

const QByteArray kNotesFile =
    "From: notes@example.test\r\nSubject: Notes\r\nMIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
    "--b1\r\nContent-Type: text/plain; charset=utf-8; name=\"notes.txt\"\r\n"
    "Content-Disposition: attachment; filename=\"notes.txt\"\r\n\r\nTexte des notes\r\n"
    "--b1\r\nContent-Type: application/pdf\r\nContent-Disposition: attachment\r\n"
    "Content-Transfer-Encoding: base64\r\n\r\nJVBERi0xLjQK\r\n"
    "--b1\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment\r\n\r\n\r\n"
    "--b1\r\nContent-Type: text/plain; name=\"suite.txt\"\r\nContent-Disposition: attachment; filename=\"=?utf-8?q?suite_=C3=A9t=C3=A9.txt?=\"\r\n\r\nSuite\r\n"
    "--b1--\r\n";

// Messages with the ranks of the paging table: 45 from others, 2 from the user herself.
std::vector<std::pair<QString, QByteArray>> pagingMailbox()
{
    auto msgs = test::Dovecot::numberedMessages(45);
    msgs.insert(msgs.begin() + 10, {QStringLiteral("0010b.eml"), ownMessage(1)});
    msgs.push_back({QStringLiteral("0099.eml"), ownMessage(2)});
    return msgs;
}

class MsMailboxTest : public test::PrivateHomeTest {
protected:
    static void SetUpTestSuite()
    {
        fake = new test::FakeMicrosoft;
        test::DovecotOptions o;
        o.user = kUser;
        o.plainPort = -1;
        o.tlsPort = 0;
        o.introspectionUrl = fake->introspectionUrl();
        o.messages = pagingMailbox();
        o.messages.push_back({QStringLiteral("0100.eml"), kHtmlOnly});
        o.messages.push_back({QStringLiteral("0101.eml"), kNotesFile});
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
        core::update_user_config(QStringLiteral("microsoft_client_id"), QStringLiteral("test-client"));
        core::update_user_config(QStringLiteral("microsoft_email"), kUser);
        mail::reset_ms_state();
        mail::delete_password(mail::MS_TOKENS_ACCOUNT);
        fake->addAccessToken(QStringLiteral("at-good"), kUser);
        mail::set_MS_TOKENS({{"access_token", "at-good"}});   // no expiry given: used as is
    }
    void TearDown() override
    {
        mail::delete_password(mail::MS_TOKENS_ACCOUNT);
        mail::reset_ms_state();
        PrivateHomeTest::TearDown();
    }
    static QString errorOf(const std::function<void()>& fn)
    {
        try {
            fn();
        } catch (const core::UserError& e) {
            return e.text();
        }
        return QStringLiteral("<no error>");
    }
    // All records of the mailbox, newest first, page by page.
    static std::vector<mail::MailRecord> allMails()
    {
        std::vector<mail::MailRecord> out;
        std::optional<QString> token;
        do {
            mail::MailPage p = mail::get_last_emails_microsoft(20, token);
            out.insert(out.end(), p.mails.begin(), p.mails.end());
            token = p.next_page_token;
        } while (token);
        return out;
    }
    static const mail::MailRecord* bySubject(const std::vector<mail::MailRecord>& v, const QString& s)
    {
        for (const auto& m : v)
            if (m.subject == s)
                return &m;
        return nullptr;
    }

    static test::FakeMicrosoft* fake;
    static test::Dovecot* dovecot;
};
test::FakeMicrosoft* MsMailboxTest::fake = nullptr;
test::Dovecot* MsMailboxTest::dovecot = nullptr;

}  // namespace

TEST_F(MsMailboxTest, PagingLeavesOutOwnMessagesAndNumbersFromTheHighest)
{
    // 45 + 2 special messages from others: ranks 1-20, 21-40, 41-47, each page below the
    // last UID of the one before.
    const size_t counts[] = {20, 20, 7};
    std::vector<int> seen;
    std::optional<QString> token;
    for (size_t i = 0; i < 3; ++i) {
        const mail::MailPage p = mail::get_last_emails_microsoft(20, token);
        EXPECT_EQ(p.mails.size(), counts[i]);
        EXPECT_FALSE(p.restarted);
        for (const auto& m : p.mails) {
            ASSERT_TRUE(m.id.startsWith(QLatin1String("ms:"))) << m.id.toStdString();
            seen.push_back(test::imapUid(m.id).toInt());
            EXPECT_FALSE(m.from.contains(kUser)) << m.subject.toStdString();
        }
        EXPECT_EQ(p.next_page_token.has_value(), i < 2);
        if (p.next_page_token) {
            EXPECT_TRUE(p.next_page_token->startsWith(p.mailbox + QLatin1Char(':'))) << p.next_page_token->toStdString();
            EXPECT_TRUE(p.next_page_token->endsWith(QLatin1Char(':') + QString::number(seen.back())));
        }
        token = p.next_page_token;
    }
    ASSERT_EQ(seen.size(), 47u);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end(), std::greater<int>()));
    EXPECT_EQ(seen.front(), 49);   // 49 messages in INBOX, the two own ones left out

    // Tokens of another mailbox or of an earlier version start from the top.
    for (const QString& t : {QStringLiteral("abc"), QStringLiteral("-5"), QStringLiteral("20"), QString()}) {
        const mail::MailPage p = mail::get_last_emails_microsoft(3, t);
        ASSERT_EQ(p.mails.size(), 3u);
        EXPECT_EQ(test::imapUid(p.mails[0].id), QStringLiteral("49"));
        EXPECT_EQ(p.restarted, !t.isEmpty());
    }
    EXPECT_FALSE(dovecot->anySeen());
}

TEST_F(MsMailboxTest, RecordsFromHtmlAndMultipartMessages)
{
    const auto page = mail::get_last_emails_microsoft(5);
    const auto* html = bySubject(page.mails, QStringLiteral("Réunion"));
    ASSERT_NE(html, nullptr);
    EXPECT_EQ(html->from, QStringLiteral("Cabinet Étude <etude@example.test>"));
    EXPECT_EQ(html->date, QStringLiteral("Fri, 2 Jan 2026 10:00:00 +0000"));
    // Tags become spaces, so a line that began with a tag keeps one leading space.
    EXPECT_EQ(html->body, QStringLiteral("Bonjour\u00a0Maître,\n\n Ligne 1\nLigne 2\nLigne 3\n\n Fin"));
    EXPECT_TRUE(html->attachments.empty());

    const auto* notes = bySubject(page.mails, QStringLiteral("Notes"));
    ASSERT_NE(notes, nullptr);
    EXPECT_EQ(notes->body, QStringLiteral("Texte des notes"));
    ASSERT_EQ(notes->attachments.size(), 3u);
    EXPECT_EQ(notes->attachments[0].filename, QStringLiteral("piece_1"));
    EXPECT_EQ(notes->attachments[0].mimeType, std::optional<QString>(QStringLiteral("application/pdf")));
    EXPECT_EQ(notes->attachments[0].data, std::optional<QByteArray>(QByteArray("%PDF-1.4\n")));
    EXPECT_EQ(notes->attachments[1].filename, QStringLiteral("piece_2"));
    ASSERT_TRUE(notes->attachments[1].data.has_value());   // empty content: filed as the empty file it is
    EXPECT_TRUE(notes->attachments[1].data->isEmpty());
    EXPECT_EQ(notes->attachments[2].filename, QStringLiteral("suite été.txt"));
    EXPECT_EQ(notes->attachments[2].data, std::optional<QByteArray>(QByteArray("Suite")));
}

TEST_F(MsMailboxTest, RawDownloadNormalisesTheId)
{
    const auto page = mail::get_last_emails_microsoft(2);
    const auto* notes = bySubject(page.mails, QStringLiteral("Notes"));
    ASSERT_NE(notes, nullptr);
    const QString rest = notes->id.mid(3);
    for (const QString& id : {notes->id, QStringLiteral(" MS:") + rest, QStringLiteral("Ms:") + rest + QLatin1Char(' ')}) {
        const QByteArray raw = mail::download_raw_email_microsoft(id);
        EXPECT_EQ(raw, kNotesFile) << id.toStdString();
    }
    // What names no message for sure gives nothing: a bare or old sequence number, an
    // expunged UID, another account's id, a renumbered mailbox (UIDVALIDITY changed).
    const QStringList parts = notes->id.split(QLatin1Char(':'));
    const mail::imap::Account other{QStringLiteral("ms"), QStringLiteral("127.0.0.1"), dovecot->tlsPort(),
                                    QStringLiteral("bob@example.test")};
    for (const QString& id : {test::imapUid(notes->id), QStringLiteral("ms:") + test::imapUid(notes->id),
                              QStringLiteral("ms:%1:%2:9999").arg(parts[1], parts[2]),
                              mail::imap::mailId(other, parts[2].toUInt(), parts[3].toUInt()),
                              QStringLiteral("ms:%1:%2:%3").arg(parts[1]).arg(parts[2].toUInt() + 1).arg(parts[3])})
        EXPECT_TRUE(mail::download_raw_email_microsoft(id).isEmpty()) << id.toStdString();
    EXPECT_FALSE(dovecot->anySeen());

    // "ms:" alone returns nothing without connecting (nothing listens there).
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    env_.set("BRIEVON_MS_IMAP_PORT", QString::number(closed.serverPort()));
    closed.close();
    mail::reset_ms_state();
    EXPECT_TRUE(mail::download_raw_email_microsoft(QStringLiteral("ms:")).isEmpty());
    EXPECT_TRUE(mail::download_raw_email_microsoft(QStringLiteral("  ")).isEmpty());
}

TEST_F(MsMailboxTest, RefusedTokenAndMissingAccess)
{
    mail::set_MS_TOKENS({{"access_token", "at-unknown"}});
    EXPECT_EQ(errorOf([] { mail::get_last_emails_microsoft(); }), QStringLiteral("AUTH XOAUTH2 échoué"));
    const QString id = mail::imap::mailId({QStringLiteral("ms"), QStringLiteral("127.0.0.1"), dovecot->tlsPort(), kUser}, 1, 1);
    EXPECT_EQ(errorOf([id] { mail::download_raw_email_microsoft(id); }), QStringLiteral("AUTH XOAUTH2 échoué"));

    mail::reset_ms_state();   // nothing in memory, nothing in the store
    EXPECT_EQ(errorOf([] { mail::get_last_emails_microsoft(); }), QStringLiteral("Token expiré. Refaire 🟦 Microsoft."));

    mail::set_MS_TOKENS({{"access_token", "at-good"}});
    core::update_user_config(QStringLiteral("microsoft_email"), QString());
    EXPECT_EQ(errorOf([] { mail::get_last_emails_microsoft(); }), QStringLiteral("Email Microsoft introuvable."));
    mail::set_MS_EMAIL_USED(kUser);
    EXPECT_EQ(mail::get_last_emails_microsoft(1).mails.size(), 1u);
}

TEST_F(MsMailboxTest, ExpiredRecordIsRefreshedSilentlyOnceAndSaved)
{
    fake->addRefreshToken(QStringLiteral("rt-1"));
    fake->setRefreshRotates(false);
    const size_t before = fake->tokenRequests().size();
    const qint64 now = mail::_ms_now_ts();
    mail::set_MS_TOKENS({{"access_token", "at-stale"}, {"refresh_token", " rt-1 "}, {"_expires_at", now + 10}});
    EXPECT_EQ(mail::get_last_emails_microsoft(2).mails.size(), 2u);
    EXPECT_EQ(mail::get_last_emails_microsoft(2, QStringLiteral("2")).mails.size(), 2u);
    const auto reqs = fake->tokenRequests();
    ASSERT_EQ(reqs.size(), before + 1);
    EXPECT_EQ(reqs.back().form.value("grant_type"), QStringLiteral("refresh_token"));
    EXPECT_EQ(reqs.back().form.value("client_id"), QStringLiteral("test-client"));
    EXPECT_EQ(reqs.back().form.value("scope"), mail::MAILBOX_SCOPES().join(' '));
    const mail::TokenRecord mem = mail::MS_TOKENS();
    EXPECT_EQ(mem.value("refresh_token").toString(), QStringLiteral("rt-1"));
    EXPECT_GT(mem.value("_expires_at").toInteger(), now + 60);
    // Saved in the secret store: the next start uses the refreshed record.
    const auto stored = mail::get_password(mail::MS_TOKENS_ACCOUNT);
    ASSERT_TRUE(stored.has_value());
    const QJsonObject rec = QJsonDocument::fromJson(stored->toUtf8()).object();
    EXPECT_EQ(rec.value("access_token"), mem.value("access_token"));
    EXPECT_EQ(rec.value("refresh_token").toString(), QStringLiteral("rt-1"));
}

TEST_F(MsMailboxTest, RotatedRefreshTokenSurvivesARestartAndARevokedGrantAsksForASignIn)
{
    fake->addRefreshToken(QStringLiteral("rt-rot"));
    fake->setRefreshRotates(true);
    const qint64 now = mail::_ms_now_ts();
    mail::set_MS_TOKENS({{"access_token", "at-stale"}, {"refresh_token", "rt-rot"}, {"_expires_at", now + 10}});
    EXPECT_EQ(mail::get_last_emails_microsoft(1).mails.size(), 1u);
    const QString rotated = mail::MS_TOKENS().value("refresh_token").toString();
    EXPECT_NE(rotated, QStringLiteral("rt-rot"));

    // A new process: nothing in memory, the record comes from the store.
    mail::reset_ms_state();
    const auto loaded = mail::_ms_load_auth();
    EXPECT_EQ(loaded.second.value("refresh_token").toString(), rotated);

    // A grant the server no longer knows: a French text, no HTTP jargon.
    mail::set_MS_TOKENS({{"access_token", "at-stale"}, {"refresh_token", "rt-revoked"}, {"_expires_at", now + 10}});
    const QString err = errorOf([] { mail::get_last_emails_microsoft(1); });
    EXPECT_EQ(err, mail::MS_SIGNIN_AGAIN_TEXT);
    fake->setRefreshRotates(false);
}

TEST_F(MsMailboxTest, OldConfigurationRecordStillSignsIn)
{
    mail::reset_ms_state();
    QJsonObject cfg = core::_load_user_config();
    cfg.insert(QStringLiteral("microsoft_tokens"), QJsonObject{{"access_token", "at-good"}, {"refresh_token", "rt-x"}});
    core::_save_user_config(cfg);
    EXPECT_EQ(mail::get_last_emails_microsoft(1).mails.size(), 1u);
    EXPECT_EQ(mail::MS_TOKENS().value("access_token").toString(), QStringLiteral("at-good"));
}
