// The generic IMAP backend: settings of the configuration, password from the keychain,
// implicit TLS verified with the test CA, and its French failures.
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QThread>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>

#include "core/config.h"
#include "core/errors.h"
#include "filing/filed_marks.h"
#include "mail/imap/imap_errors.h"
#include "mail/imap/imap_reader.h"
#include "mail/imap_generic.h"
#include "mail/mail_backend.h"
#include "mail/secrets_store.h"
#include "support/dovecot.h"
#include "support/fixtures.h"
#include "support/imap_session.h"

using namespace brv;
using namespace brv::test;

namespace {

QByteArray fixture(const QString& name) { return brv::test::readTestData(QStringLiteral("mail/messages/") + name); }

using brv::test::failureText;

class ImapGenericTest : public PrivateHomeTest {
protected:
    void SetUp() override
    {
        PrivateHomeTest::SetUp();
        QString why;
        if (!Dovecot::available(&why))
            GTEST_SKIP() << why.toStdString();
        // A user name of its own per test: the keychain outlives the test.
        user_ = QStringLiteral("u%1@example.test").arg(QUuid::createUuid().toString(QUuid::Id128).left(10));
    }
    void TearDown() override
    {
        mail::delete_password(user_);
        for (const QString& a : stored_)
            mail::delete_password(a);
        PrivateHomeTest::TearDown();
    }
    // The password under the account of that server, as the IMAP dialog stores it.
    void store(int port, const QString& password)
    {
        stored_ << mail::imap_secret_account(user_, QStringLiteral("127.0.0.1"), port);
        mail::set_password(stored_.last(), password);
    }
    QStringList stored_;
    std::unique_ptr<Dovecot> start(bool tls)
    {
        DovecotOptions o;
        o.user = user_;
        o.plainPort = tls ? -1 : 0;
        o.tlsPort = tls ? 0 : -1;
        o.messages = {{QStringLiteral("a.eml"), fixture(QStringLiteral("01-alternative-html-first.eml"))},
                      {QStringLiteral("b.eml"), fixture(QStringLiteral("04-rfc2231-accented.eml"))},
                      {QStringLiteral("c.eml"), fixture(QStringLiteral("05-nameless-pdf.eml"))}};
        auto d = std::make_unique<Dovecot>(o);
        EXPECT_TRUE(d->ok()) << d->error().toStdString();
        if (tls)
            env_.set("BRIEVON_CA_FILE", d->caFile());
        return d;
    }
    void configure(const QJsonObject& extra)
    {
        QJsonObject cfg{{QStringLiteral("mail_provider"), QStringLiteral("imap")}};
        for (auto it = extra.begin(); it != extra.end(); ++it)
            cfg.insert(it.key(), it.value());
        core::_save_user_config(cfg);
    }
    QString user_;
};

}  // namespace

TEST_F(ImapGenericTest, ReadsPagesOverTlsWithTheStoredPassword)
{
    auto d = start(true);
    ASSERT_TRUE(d->ok());
    configure({{"imap_host", "127.0.0.1"}, {"imap_port", d->tlsPort()}, {"imap_ssl", true}, {"imap_user", user_}});
    mail::set_password(user_, d->password());

    const mail::MailPage p1 = mail::get_last_emails(2);
    ASSERT_EQ(p1.mails.size(), 2u);
    EXPECT_EQ(test::imapUid(p1.mails[0].id), QStringLiteral("3"));
    EXPECT_EQ(test::imapUid(p1.mails[1].id), QStringLiteral("2"));
    // The token names this mailbox and the last UID shown.
    ASSERT_TRUE(p1.next_page_token.has_value());
    EXPECT_TRUE(p1.mailbox.startsWith(QStringLiteral("imap:"))) << p1.mailbox.toStdString();
    EXPECT_TRUE(p1.next_page_token->startsWith(p1.mailbox + QLatin1Char(':'))) << p1.next_page_token->toStdString();
    EXPECT_TRUE(p1.next_page_token->endsWith(QStringLiteral(":2"))) << p1.next_page_token->toStdString();
    ASSERT_EQ(p1.mails[1].attachments.size(), 1u);
    EXPECT_EQ(p1.mails[1].attachments[0].filename, QString::fromUtf8("Procès-verbal de l'assemblée.pdf"));
    const mail::MailPage p2 = mail::get_last_emails(2, p1.next_page_token);
    ASSERT_EQ(p2.mails.size(), 1u);
    EXPECT_EQ(p2.mails[0].body, QString::fromUtf8("Version texte, café crème"));
    EXPECT_EQ(p2.next_page_token, std::nullopt);

    // The backend's own download resolves an attachment by its number.
    const QString id = p1.mails[1].id;
    EXPECT_EQ(mail::download_attachment(id, QStringLiteral("1")), *p1.mails[1].attachments[0].data);
    EXPECT_EQ(failureText([id] { mail::download_attachment(id, QStringLiteral("5")); }),
              QStringLiteral("Pièce jointe introuvable"));
    // A bare sequence number, as older versions named mails, names nothing.
    EXPECT_EQ(failureText([] { mail::download_attachment(QStringLiteral("2"), QStringLiteral("1")); }),
              QStringLiteral("Pièce jointe introuvable"));
    EXPECT_FALSE(d->anySeen());
}

TEST_F(ImapGenericTest, IdsSurviveAnExpungeAndADeliveryFromAnotherClient)
{
    auto d = start(false);
    ASSERT_TRUE(d->ok());
    configure({{"imap_host", "127.0.0.1"}, {"imap_port", d->port()}, {"imap_ssl", false}, {"imap_user", user_}});
    mail::set_password(user_, d->password());
    // Marks left by an older version under sequence numbers stay and match nothing.
    core::update_user_config(QStringLiteral("pj_ranged_ids"), QJsonArray{QStringLiteral("gmail:2")});

    MailboxWriter phone(d->host(), d->port(), false, {}, user_, d->password());
    mail::MailRecord filed;
    // Filed before the user's phone deletes the oldest mail and a new one arrives.
    const auto list = [&filed] {
        const mail::MailPage p = mail::get_last_emails(20);
        if (filed.id.isEmpty() && p.mails.size() == 3) {
            filed = p.mails[1];
            filing::_mark_pj_ranged(filed);
        }
        return p;
    };
    const ExpungeRound round = expungeOldestAndDeliver(list, phone, "From: x@example.test\r\nSubject: Nouveau\r\n\r\nArrive\r\n");
    const auto& after = round.after;
    ASSERT_EQ(after.mails.size(), 3u);
    ASSERT_EQ(filed.attachments.size(), 1u);
    EXPECT_EQ(after.mails[2].id, filed.id);
    const QSet<QString> marks = filing::_get_pj_ranged_set();
    for (const auto& m : after.mails)
        EXPECT_EQ(marks.contains(filing::_mail_unique_id(m)), m.id == filed.id) << m.subject.toStdString();
    EXPECT_TRUE(marks.contains(QStringLiteral("gmail:2")));
    // The attachment still comes from the filed mail, not from the one now at its place.
    EXPECT_EQ(mail::download_attachment(filed.id, QStringLiteral("1")), *filed.attachments[0].data);
    EXPECT_EQ(failureText([&] { mail::download_attachment(round.before.mails[2].id, QStringLiteral("1")); }),
              QStringLiteral("Pièce jointe introuvable"));
    EXPECT_FALSE(d->anySeen());
}

TEST_F(ImapGenericTest, ARenumberedMailboxMakesOldIdsUnknown)
{
    auto d = start(false);
    ASSERT_TRUE(d->ok());
    configure({{"imap_host", "127.0.0.1"}, {"imap_port", d->port()}, {"imap_ssl", false}, {"imap_user", user_}});
    mail::set_password(user_, d->password());
    const mail::MailPage before = mail::get_last_emails(20);
    ASSERT_EQ(before.mails.size(), 3u);
    // The server loses its UID list (a restored backup, a migrated mailbox): it gives
    // the mailbox a new UIDVALIDITY and numbers the messages again.
    QDir box(d->maildir());
    for (const QString& f : box.entryList({QStringLiteral("dovecot-uidlist"), QStringLiteral("dovecot.index*")}, QDir::Files))
        ASSERT_TRUE(box.remove(f)) << f.toStdString();
    QThread::sleep(1);   // UIDVALIDITY is the time of the renumbering, in seconds
    const mail::MailPage after = mail::get_last_emails(20);
    ASSERT_EQ(after.mails.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(after.mails[i].subject, before.mails[i].subject);
        EXPECT_NE(after.mails[i].id, before.mails[i].id);
    }
    EXPECT_EQ(failureText([&] { mail::download_attachment(before.mails[1].id, QStringLiteral("1")); }),
              QStringLiteral("Pièce jointe introuvable"));
    EXPECT_EQ(mail::download_attachment(after.mails[1].id, QStringLiteral("1")), *after.mails[1].attachments[0].data);
}

TEST(MailIds, NameTheAccountAndTheMailboxEpoch)
{
    // One mailbox position, five accounts: five ids; each id is read back only by its own.
    const mail::imap::Account accounts[] = {
        {QStringLiteral("imap"), QStringLiteral("mail.example.fr"), 993, QStringLiteral("a@example.fr")},
        {QStringLiteral("imap"), QStringLiteral("mail.example.fr"), 993, QStringLiteral("b@example.fr")},
        {QStringLiteral("imap"), QStringLiteral("mail.example.fr"), 143, QStringLiteral("a@example.fr")},
        {QStringLiteral("imap"), QStringLiteral("imap.autre.fr"), 993, QStringLiteral("a@example.fr")},
        {QStringLiteral("proton"), QStringLiteral("mail.example.fr"), 993, QStringLiteral("a@example.fr")},
    };
    QSet<QString> ids;
    for (const auto& a : accounts) {
        const QString id = mail::imap::mailId(a, 7, 42);
        ids.insert(id);
        for (const auto& b : accounts) {
            const auto key = mail::imap::parseMailId(b, id);
            EXPECT_EQ(key.has_value(), &a == &b) << id.toStdString();
            if (key) {
                EXPECT_EQ(key->uidValidity, 7u);
                EXPECT_EQ(key->uid, 42u);
            }
        }
    }
    EXPECT_EQ(ids.size(), 5);
    // Host and user in any case name the same account; a new UIDVALIDITY gives another id.
    const mail::imap::Account upper{QStringLiteral("imap"), QStringLiteral("MAIL.example.fr"), 993, QStringLiteral("A@example.fr")};
    EXPECT_EQ(mail::imap::mailId(upper, 7, 42), mail::imap::mailId(accounts[0], 7, 42));
    EXPECT_NE(mail::imap::mailId(accounts[0], 8, 42), mail::imap::mailId(accounts[0], 7, 42));
    for (const QString& bad : {QStringLiteral("42"), QStringLiteral("imap:42"), QStringLiteral(""),
                               mail::imap::mailId(accounts[0], 7, 42) + QStringLiteral(":1")})
        EXPECT_FALSE(mail::imap::parseMailId(accounts[0], bad).has_value()) << bad.toStdString();
}

TEST_F(ImapGenericTest, ReadsFromAWorkerThread)
{
    auto d = start(true);
    ASSERT_TRUE(d->ok());
    configure({{"imap_host", "localhost"}, {"imap_port", d->tlsPort()}, {"imap_user", user_}});
    mail::set_password(user_, d->password());
    // As the mail list does: the whole read (keychain, TLS, MIME) off the UI thread.
    QFuture<mail::MailPage> f = QtConcurrent::run([] { return mail::get_last_emails(20); });
    const mail::MailPage p = f.result();
    ASSERT_EQ(p.mails.size(), 3u);
    EXPECT_TRUE(p.mails[0].attachments.at(0).filename.startsWith(QStringLiteral("piece_jointe_01_")));
}

TEST_F(ImapGenericTest, PlainImapWhenSslIsOff)
{
    auto d = start(false);
    ASSERT_TRUE(d->ok());
    configure({{"imap_host", "127.0.0.1"}, {"imap_port", QString::number(d->port())}, {"imap_ssl", false},
               {"imap_user", user_}});
    mail::set_password(user_, d->password());
    EXPECT_EQ(mail::imap_generic::get_last_emails(20).mails.size(), 3u);
}

TEST_F(ImapGenericTest, FailuresNameWhatIsMissingOrWhere)
{
    EXPECT_EQ(mail::imap_generic::load_settings().port, 993);
    EXPECT_TRUE(mail::imap_generic::load_settings().ssl);
    configure({});
    EXPECT_EQ(failureText([] { mail::get_last_emails(); }), QStringLiteral("Serveur IMAP non configuré"));
    configure({{"imap_host", "127.0.0.1"}, {"imap_user", user_}});
    EXPECT_EQ(failureText([] { mail::get_last_emails(); }),
              QStringLiteral("Mot de passe IMAP introuvable dans le trousseau. Enregistrez-le : Paramètres → Configurer "
                             "IMAP (Autre)."));

    // What happened and where to mend it; the server's own words stay out of the text.
    const int closed = Dovecot::freePort();
    store(closed, QStringLiteral("whatever"));
    configure({{"imap_host", "127.0.0.1"}, {"imap_port", closed}, {"imap_ssl", false}, {"imap_user", user_}});
    QString text = failureText([] { mail::get_last_emails(); });
    EXPECT_EQ(text, QStringLiteral("Connexion refusée par 127.0.0.1:%1 : aucun service IMAP n'y répond. Vérifiez le serveur "
                                   "et le port : Paramètres → Configurer IMAP (Autre).")
                        .arg(closed));

    auto d = start(true);
    ASSERT_TRUE(d->ok());
    store(d->tlsPort(), QStringLiteral("wrong password"));
    configure({{"imap_host", "127.0.0.1"}, {"imap_port", d->tlsPort()}, {"imap_ssl", true}, {"imap_user", user_}});
    text = failureText([] { mail::get_last_emails(); });
    EXPECT_TRUE(text.startsWith(QStringLiteral("Identification refusée par le serveur IMAP 127.0.0.1:%1 : identifiant ou mot "
                                               "de passe incorrect")
                                    .arg(d->tlsPort())))
        << text.toStdString();
    EXPECT_TRUE(text.endsWith(QStringLiteral("Vérifiez le mot de passe : Paramètres → Configurer IMAP (Autre).")));
    EXPECT_FALSE(text.contains(QStringLiteral("AUTHENTICATIONFAILED"), Qt::CaseInsensitive)) << text.toStdString();
    // Without the test CA the certificate is refused, never skipped.
    env_.unset("BRIEVON_CA_FILE");
    store(d->tlsPort(), d->password());
    text = failureText([] { mail::get_last_emails(); });
    EXPECT_TRUE(text.startsWith(QStringLiteral("Connexion chiffrée (TLS) impossible avec 127.0.0.1:%1").arg(d->tlsPort())))
        << text.toStdString();
    // A server that does not answer in time.
    text = failureText([] {
        throw brv::core::UserError(mail::imap::failure_text(
            mail::imap::ImapError(mail::imap::ImapError::Kind::Timeout, QStringLiteral("IMAP x:1 : délai")),
            QStringLiteral("mail.example.fr"), 993, mail::imap::IMAP_SETTINGS));
    });
    EXPECT_EQ(text, QStringLiteral("Le serveur IMAP mail.example.fr:993 ne répond pas (délai dépassé). Vérifiez la "
                                   "connexion Internet, puis le serveur et le port : Paramètres → Configurer IMAP (Autre)."));
}
