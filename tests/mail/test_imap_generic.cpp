// The generic IMAP backend: settings of the configuration, password from the keychain,
// implicit TLS verified with the test CA, and its French failures.
#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>

#include "app_mail/core/config.h"
#include "app_mail/core/errors.h"
#include "mail/imap_generic.h"
#include "mail/mail_backend.h"
#include "mail/secrets_store.h"
#include "support/dovecot.h"
#include "support/fixtures.h"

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
        PrivateHomeTest::TearDown();
    }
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
    EXPECT_EQ(p1.mails[0].id, QStringLiteral("3"));
    EXPECT_EQ(p1.mails[1].id, QStringLiteral("2"));
    EXPECT_EQ(p1.next_page_token, QStringLiteral("2"));
    ASSERT_EQ(p1.mails[1].attachments.size(), 1u);
    EXPECT_EQ(p1.mails[1].attachments[0].filename, QString::fromUtf8("Procès-verbal de l'assemblée.pdf"));
    const mail::MailPage p2 = mail::get_last_emails(2, p1.next_page_token);
    ASSERT_EQ(p2.mails.size(), 1u);
    EXPECT_EQ(p2.mails[0].body, QString::fromUtf8("Version texte, café crème"));
    EXPECT_EQ(p2.next_page_token, std::nullopt);

    // The backend's own download resolves an attachment by its number.
    EXPECT_EQ(mail::download_attachment(QStringLiteral("2"), QStringLiteral("1")), *p1.mails[1].attachments[0].data);
    EXPECT_EQ(failureText([] { mail::download_attachment(QStringLiteral("2"), QStringLiteral("5")); }),
              QStringLiteral("Pièce jointe introuvable"));
    EXPECT_FALSE(d->anySeen());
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
    EXPECT_EQ(failureText([] { mail::get_last_emails(); }), QStringLiteral("Mot de passe IMAP introuvable dans le trousseau"));

    mail::set_password(user_, QStringLiteral("whatever"));
    const int closed = Dovecot::freePort();
    configure({{"imap_host", "127.0.0.1"}, {"imap_port", closed}, {"imap_ssl", false}, {"imap_user", user_}});
    QString text = failureText([] { mail::get_last_emails(); });
    EXPECT_TRUE(text.startsWith(QStringLiteral("Connexion IMAP impossible à 127.0.0.1:%1").arg(closed))) << text.toStdString();

    auto d = start(true);
    ASSERT_TRUE(d->ok());
    configure({{"imap_host", "127.0.0.1"}, {"imap_port", d->tlsPort()}, {"imap_ssl", true}, {"imap_user", user_}});
    text = failureText([] { mail::get_last_emails(); });
    EXPECT_TRUE(text.startsWith(QStringLiteral("Identification IMAP refusée par 127.0.0.1:%1").arg(d->tlsPort())))
        << text.toStdString();
    // Without the test CA the certificate is refused, never skipped.
    env_.unset("BRIEVON_CA_FILE");
    mail::set_password(user_, d->password());
    text = failureText([] { mail::get_last_emails(); });
    EXPECT_TRUE(text.startsWith(QStringLiteral("Connexion IMAP impossible à 127.0.0.1:%1").arg(d->tlsPort())))
        << text.toStdString();
}
