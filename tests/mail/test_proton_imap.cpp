// ctest-resource-lock: proton1143
// The Proton Bridge reader against a private Dovecot on its fixed address
// 127.0.0.1:1143, and the provider facade around it.
#include <QUuid>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>

#include "core/config.h"
#include "core/errors.h"
#include "core/session_state.h"
#include "mail/mail_backend.h"
#include "mail/proton_imap.h"
#include "mail/secrets_store.h"
#include "support/dovecot.h"
#include "support/fixtures.h"
#include "support/imap_session.h"

using namespace brv;
using namespace brv::test;

namespace {

std::vector<std::pair<QString, QByteArray>> fixtureMessages()
{
    std::vector<std::pair<QString, QByteArray>> out;
    const QDir dir(testData(QStringLiteral("mail/messages")));
    for (const QString& name : dir.entryList({QStringLiteral("*.eml")}, QDir::Files, QDir::Name)) {
        QFile f(dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        out.emplace_back(name, f.readAll());
    }
    return out;
}

QStringList ids(const mail::MailPage& p)
{
    QStringList out;
    for (const auto& m : p.mails) {
        EXPECT_TRUE(m.id.startsWith(QLatin1String("proton:"))) << m.id.toStdString();
        out << test::imapUid(m.id);
    }
    return out;
}

QStringList range(int from, int downTo)
{
    QStringList out;
    for (int i = from; i >= downTo; --i)
        out << QString::number(i);
    return out;
}

using brv::test::failureText;

class ProtonTest : public PrivateHomeTest {
protected:
    void SetUp() override
    {
        PrivateHomeTest::SetUp();
        QString why;
        if (!Dovecot::available(&why))
            GTEST_SKIP() << why.toStdString();
    }
    // The reader looks in the keychain when the session has no password, and the test keyring
    // is shared by the whole run: a user of this program's own, whom no other test stores.
    const QString user_ = QStringLiteral("proton-%1@example.test").arg(QUuid::createUuid().toString(QUuid::Id128).left(10));
    std::unique_ptr<Dovecot> start(std::vector<std::pair<QString, QByteArray>> messages)
    {
        DovecotOptions o;
        o.user = user_;
        o.plainPort = 1143;
        o.messages = std::move(messages);
        auto d = std::make_unique<Dovecot>(o);
        EXPECT_TRUE(d->ok()) << d->error().toStdString();
        core::session().setBridgeUser(d->user());
        core::session().setBridgePass(d->password());
        return d;
    }
    void setProvider(const QString& p)
    {
        QJsonObject cfg = core::_load_user_config();
        cfg.insert(QStringLiteral("mail_provider"), p);
        core::_save_user_config(cfg);
    }
};

}  // namespace

TEST_F(ProtonTest, PagesOf45)
{
    auto d = start(Dovecot::numberedMessages(45));
    ASSERT_TRUE(d->ok());
    // Each token names the mailbox, its UIDVALIDITY and the last UID shown.
    const mail::MailPage p1 = mail::proton::get_last_emails(20);
    EXPECT_EQ(ids(p1), range(45, 26));
    ASSERT_TRUE(p1.next_page_token.has_value());
    EXPECT_TRUE(p1.next_page_token->startsWith(p1.mailbox + QStringLiteral(":"))) << p1.next_page_token->toStdString();
    EXPECT_TRUE(p1.next_page_token->endsWith(QStringLiteral(":26")));
    EXPECT_TRUE(p1.mailbox.startsWith(QStringLiteral("proton:")));
    EXPECT_FALSE(p1.restarted);
    const mail::MailPage p2 = mail::proton::get_last_emails(20, p1.next_page_token);
    EXPECT_EQ(ids(p2), range(25, 6));
    EXPECT_FALSE(p2.restarted);
    const mail::MailPage p3 = mail::proton::get_last_emails(20, p2.next_page_token);
    EXPECT_EQ(ids(p3), range(5, 1));
    EXPECT_EQ(p3.next_page_token, std::nullopt);

    // A token of another mailbox, of an earlier version (an offset) or of this mailbox
    // before it was renumbered gives the first page, said to be one.
    const QStringList parts = p1.next_page_token->split(QLatin1Char(':'));
    const QString renumbered = QStringList{parts[0], parts[1], QString::number(parts[2].toULongLong() + 1), parts[3]}.join(':');
    struct Case {
        std::optional<QString> token;
        bool restarted;
    } cases[] = {
        {std::nullopt, false},
        {QStringLiteral(""), false},
        {QStringLiteral("20"), true},
        {QStringLiteral("abc"), true},
        {QStringLiteral("imap:0123456789ab:") + parts[2] + QStringLiteral(":26"), true},
        {renumbered, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.token.value_or(QStringLiteral("(none)")).toStdString());
        const mail::MailPage p = mail::proton::get_last_emails(20, c.token);
        EXPECT_EQ(ids(p), range(45, 26));
        EXPECT_EQ(p.restarted, c.restarted);
        EXPECT_EQ(p.next_page_token, p1.next_page_token);
    }
    // Sequence numbers follow the delivery order: the newest is "Message 45".
    const mail::MailPage first = mail::proton::get_last_emails(1);
    ASSERT_EQ(first.mails.size(), 1u);
    EXPECT_EQ(first.mails[0].subject, QStringLiteral("Message 45"));
    EXPECT_EQ(first.mails[0].body, QStringLiteral("Body 45"));
    EXPECT_FALSE(d->anySeen());
}

TEST_F(ProtonTest, PagesOf40)
{
    auto d = start(Dovecot::numberedMessages(40));
    ASSERT_TRUE(d->ok());
    const mail::MailPage p1 = mail::proton::get_last_emails(20);
    EXPECT_EQ(ids(p1), range(40, 21));
    const mail::MailPage p2 = mail::proton::get_last_emails(20, p1.next_page_token);
    EXPECT_EQ(ids(p2), range(20, 1));
    EXPECT_EQ(p2.next_page_token, std::nullopt);
}

TEST_F(ProtonTest, FixtureRecordsWithoutSettingSeen)
{
    auto d = start(fixtureMessages());
    ASSERT_TRUE(d->ok());
    const QStringList before = d->maildirNames();
    const mail::MailPage p = mail::proton::get_last_emails(20);
    ASSERT_EQ(ids(p), range(9, 1));
    EXPECT_EQ(p.next_page_token, std::nullopt);
    // Newest first: id 9 is the ninth fixture.
    EXPECT_EQ(p.mails[0].subject, QString::fromUtf8("Première partie seconde partie"));
    EXPECT_EQ(p.mails[8].body, QString::fromUtf8("Version texte, café crème"));
    EXPECT_EQ(p.mails[8].from, QStringLiteral("Expediteur 1 <exp1@example.test>"));
    const mail::MailRecord& rfc2231 = p.mails[5];   // id 4
    ASSERT_EQ(rfc2231.attachments.size(), 1u);
    EXPECT_EQ(rfc2231.attachments[0].filename, QString::fromUtf8("Procès-verbal de l'assemblée.pdf"));
    EXPECT_TRUE(rfc2231.attachments[0].data && rfc2231.attachments[0].data->startsWith("%PDF"));
    EXPECT_EQ(p.mails[2].attachments.at(0).filename, QStringLiteral("_.._x_.pdf"));   // id 7
    ASSERT_EQ(p.mails[1].attachments.size(), 2u);                                     // id 8: the empty file listed
    EXPECT_TRUE(p.mails[1].attachments[0].data && p.mails[1].attachments[0].data->isEmpty());
    // A second, independent look: no message gained \Seen, nothing moved.
    EXPECT_FALSE(d->anySeen());
    EXPECT_EQ(d->maildirNames(), before);
}

TEST_F(ProtonTest, IdsSurviveAnExpungeAndADeliveryFromAnotherClient)
{
    auto d = start(Dovecot::numberedMessages(4));
    ASSERT_TRUE(d->ok());
    test::MailboxWriter phone(d->host(), d->port(), false, {}, d->user(), d->password());
    const test::ExpungeRound round = test::expungeOldestAndDeliver(
        [] { return mail::proton::get_last_emails(20); }, phone, "From: x@example.test\r\nSubject: Nouveau\r\n\r\nArrive\r\n");
    ASSERT_EQ(round.after.mails.size(), 4u);
    EXPECT_EQ(round.after.mails[0].subject, QStringLiteral("Nouveau"));
    EXPECT_FALSE(d->anySeen());
}

TEST_F(ProtonTest, UnknownCharsetIsListedWithTheOthers)
{
    QFile f(testData(QStringLiteral("mail/unknown-charset.eml")));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    auto d = start({{QStringLiteral("bad.eml"), f.readAll()},
                    {QStringLiteral("good.eml"), "From: a@example.test\r\nSubject: Bon\r\n\r\nLisible\r\n"}});
    ASSERT_TRUE(d->ok());
    const mail::MailPage p = mail::proton::get_last_emails(20);
    ASSERT_EQ(p.mails.size(), 2u);
    EXPECT_EQ(p.mails[0].body, QStringLiteral("Lisible"));
    EXPECT_EQ(p.mails[1].body, QStringLiteral("Texte illisible"));
    EXPECT_FALSE(d->anySeen());
}

TEST_F(ProtonTest, CredentialsAndAvailability)
{
    EXPECT_EQ(failureText([] { mail::proton::get_last_emails(); }), QStringLiteral("Identifiants Proton Bridge manquants"));
    core::session().setBridgeUser(user_);
    core::session().setBridgePass(QString());
    EXPECT_EQ(failureText([] { mail::proton::get_last_emails(); }), QStringLiteral("Identifiants Proton Bridge manquants"));
    // Nothing listens on 1143.
    core::session().setBridgePass(QStringLiteral("secret"));
    EXPECT_EQ(failureText([] { mail::proton::get_last_emails(); }),
              QStringLiteral("Proton Bridge indisponible (IMAP 127.0.0.1:1143)"));
    EXPECT_EQ(failureText([] { mail::proton_check_bridge_ready(); }),
              QStringLiteral("Proton Bridge non lancé ou non connecté (IMAP local 127.0.0.1:1143)"));
    EXPECT_EQ(failureText([] { mail::proton::download_attachment(QStringLiteral("1"), QStringLiteral("x")); }),
              QStringLiteral("Proton IMAP: download_attachment non implémenté (V1)"));
    // A refused log-in says where to mend it; the probe only needs the port.
    auto d = start({});
    ASSERT_TRUE(d->ok());
    core::session().setBridgePass(QStringLiteral("wrong"));
    EXPECT_EQ(failureText([] { mail::proton::get_last_emails(); }),
              QStringLiteral("Proton Bridge a refusé l'identification (IMAP 127.0.0.1:1143). Vérifiez l'utilisateur et le "
                             "mot de passe que Proton Bridge affiche (ce n'est pas celui du compte Proton) : Paramètres → "
                             "Configurer Proton."));
    EXPECT_TRUE(mail::proton_check_bridge_ready());
    core::session().setBridgePass(d->password());
    const mail::MailPage empty = mail::proton::get_last_emails();
    EXPECT_TRUE(empty.mails.empty());
    EXPECT_EQ(empty.next_page_token, std::nullopt);
}

TEST_F(ProtonTest, FacadeResolvesTheProviderAtEveryCall)
{
    struct Case {
        const char* config;   // file content, or nullptr for no file
        const char* provider;
    } cases[] = {
        {nullptr, "gmail"},
        {"{\"mail_provider\": \" Proton \"}", "proton"},
        {"{\"mail_provider\": \"IMAP\"}", "imap"},
        {"{\"mail_provider\": \"microsoft\"}", "microsoft"},
        {"{\"mail_provider\": \"\"}", "gmail"},
        {"{}", "gmail"},
        {"not json", "gmail"},
        {"[1, 2]", "gmail"},
    };
    for (const Case& c : cases) {
        QFile::remove(configPath());
        if (c.config)
            writeFile(configPath(), c.config);
        EXPECT_EQ(mail::current_mail_provider(), QString::fromLatin1(c.provider)) << (c.config ? c.config : "(none)");
    }

    auto d = start(Dovecot::numberedMessages(3));
    ASSERT_TRUE(d->ok());
    setProvider(QStringLiteral(" Proton "));
    EXPECT_EQ(ids(mail::get_last_emails(20)), range(3, 1));
    EXPECT_EQ(failureText([] { mail::download_attachment(QStringLiteral("1"), QStringLiteral("a")); }),
              QStringLiteral("Proton IMAP: download_attachment non implémenté (V1)"));
    // A backend failure reaches the caller with exactly its text.
    core::session().setBridgePass(QString());
    EXPECT_EQ(failureText([] { mail::get_last_emails(); }), QStringLiteral("Identifiants Proton Bridge manquants"));
    // A provider saved meanwhile takes effect at the next call.
    setProvider(QStringLiteral("imap"));
    EXPECT_EQ(failureText([] { mail::get_last_emails(); }), QStringLiteral("Serveur IMAP non configuré"));
    // "microsoft" and unknown values go to the Gmail client, never to the IMAP readers.
    for (const char* p : {"microsoft", "yahoo"}) {
        setProvider(QString::fromLatin1(p));
        const QString text = failureText([] { mail::get_last_emails(); });
        EXPECT_NE(text, QStringLiteral("Identifiants Proton Bridge manquants")) << p;
        EXPECT_NE(text, QStringLiteral("Serveur IMAP non configuré")) << p;
        EXPECT_NE(text, QStringLiteral("(no failure)")) << p;
    }
    EXPECT_FALSE(d->anySeen());
}

TEST_F(ProtonTest, ReadOnlyOperationsAlwaysFail)
{
    EXPECT_EQ(failureText([] { mail::send_email(QStringLiteral("a@b"), QStringLiteral("s"), QStringLiteral("b")); }),
              QStringLiteral("Envoi désactivé : application en lecture seule."));
    EXPECT_EQ(failureText([] { mail::trash_email(QStringLiteral("1")); }),
              QStringLiteral("Corbeille désactivée : application en lecture seule."));
}

TEST(ProtonProbe, ClosedPortFailsWithinTheTimeout)
{
    const int port = Dovecot::freePort();
    QElapsedTimer t;
    t.start();
    EXPECT_THROW(mail::proton_check_bridge_ready(QStringLiteral("127.0.0.1"), port, 0.4), core::UserError);
    EXPECT_LT(t.elapsed(), 1000);
}
