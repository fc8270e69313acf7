// Damaged and odd messages: the record builders return what they can read (never a crash
// or a hang), and one unreadable message does not hide the rest of a generic IMAP inbox.
#include <QFile>
#include <QJsonObject>
#include <QUuid>

#include "core/config.h"
#include "mail/mail_backend.h"
#include "mail/microsoft_mailbox.h"
#include "mail/mime/html_text.h"
#include "mail/mime/mime_message.h"
#include "mail/mime/mime_record.h"
#include "mail/mime/mime_types.h"
#include "mail/mime/rfc2047.h"
#include "mail/proton_imap.h"
#include "mail/secrets_store.h"
#include "support/dovecot.h"
#include "support/fixtures.h"
#include "support/imap_session.h"

using namespace brv;
using namespace brv::mail;

namespace {

QByteArray fixture(const QString& name) { return brv::test::readTestData(QStringLiteral("mail/") + name); }

QByteArray nested(int depth)
{
    QByteArray m = "Subject: nested\r\n";
    for (int i = 0; i < depth; ++i)
        m += "Content-Type: multipart/mixed; boundary=b" + QByteArray::number(i) + "\r\n\r\n--b" + QByteArray::number(i) + "\r\n";
    return m + "Content-Type: text/plain\r\n\r\nfond\r\n";
}

}  // namespace

TEST(DamagedMime, BuildersReadWhatIsThere)
{
    struct Case {
        const char* what;
        QByteArray raw;
        const char* body;
        int attachments;
    } cases[] = {
        {"boundary never closed, base64 cut short",
         "Subject: cut\r\nContent-Type: multipart/mixed; boundary=z\r\n\r\n--z\r\nContent-Type: text/plain\r\n\r\ncorps\r\n--z\r\n"
         "Content-Type: application/pdf; name=a.pdf\r\nContent-Disposition: attachment; filename=a.pdf\r\n"
         "Content-Transfer-Encoding: base64\r\n\r\nJVBERi0xLjQKJ",
         "corps", 1},
        {"cut inside the headers", "Subject: =?utf-8?q?caf=C3", "", 0},
        {"empty", "", "", 0},
        {"multipart without boundary", "Content-Type: multipart/mixed\r\n\r\n--x\r\nhello\r\n", "", 0},
        {"base64 garbage", "Content-Type: text/plain\r\nContent-Transfer-Encoding: base64\r\n\r\n!!!!####\r\n", "", 0},
        {"NUL and binary bytes", QByteArray("Subject: a\0b\r\n\r\n\0\0\xff\xfe", 16), "", 0},
        {"2000 nested multiparts", nested(2000), "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const MailRecord p = mime::message_to_record(QStringLiteral("1"), c.raw);
        EXPECT_EQ(p.body, QString::fromUtf8(c.body));
        EXPECT_EQ(int(p.attachments.size()), c.attachments);
        const MailRecord m = ms_record_from_raw(c.raw, QStringLiteral("1"));
        EXPECT_EQ(m.body, QString::fromUtf8(c.body));
        EXPECT_EQ(int(m.attachments.size()), c.attachments);
    }
}

class DamagedInboxTest : public test::PrivateHomeTest {};

TEST_F(DamagedInboxTest, UnknownCharsetIsListedWithTheOthers)
{
    QString why;
    if (!test::Dovecot::available(&why))
        GTEST_SKIP() << why.toStdString();
    const QString user = QStringLiteral("u%1@example.test").arg(QUuid::createUuid().toString(QUuid::Id128).left(10));
    test::DovecotOptions o;
    o.user = user;
    o.plainPort = 0;
    o.tlsPort = -1;
    o.messages = {{QStringLiteral("a.eml"), fixture(QStringLiteral("messages/01-alternative-html-first.eml"))},
                  {QStringLiteral("b.eml"), fixture(QStringLiteral("unknown-charset.eml"))},
                  {QStringLiteral("c.eml"), fixture(QStringLiteral("messages/05-nameless-pdf.eml"))}};
    test::Dovecot d(o);
    ASSERT_TRUE(d.ok()) << d.error().toStdString();
    core::_save_user_config(QJsonObject{{"mail_provider", "imap"}, {"imap_host", "127.0.0.1"}, {"imap_port", d.port()},
                                        {"imap_ssl", false}, {"imap_user", user}});
    const QString account = mail::imap_secret_account(user, QStringLiteral("127.0.0.1"), d.port());
    mail::set_password(account, d.password());

    const MailPage page = mail::get_last_emails(20);
    mail::delete_password(account);
    ASSERT_EQ(page.mails.size(), 3u);
    EXPECT_EQ(test::imapUid(page.mails[0].id), QStringLiteral("3"));
    EXPECT_EQ(test::imapUid(page.mails[1].id), QStringLiteral("2"));
    EXPECT_EQ(page.mails[1].body, QStringLiteral("Texte illisible"));
    EXPECT_EQ(test::imapUid(page.mails[2].id), QStringLiteral("1"));
    EXPECT_EQ(page.mails[2].body, QString::fromUtf8("Version texte, café crème"));
}
