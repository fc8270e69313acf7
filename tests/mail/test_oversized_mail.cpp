// A message above the largest one the IMAP client reads, against Dovecot with that limit
// lowered: the page still lists every mail, the large one from its header with a note
// and no attachment; its raw download and its filing give a French error naming its size.
#include <QDir>
#include <gtest/gtest.h>

#include "core/errors.h"
#include "filing/step3.h"
#include "mail/imap/imap_reader.h"
#include "mail/microsoft_mailbox.h"
#include "mail/mime/mime_record.h"
#include "support/dovecot.h"
#include "support/fixtures.h"
#include "support/scripted_dialogs.h"

using namespace brv;
using namespace brv::test;

namespace {

// 40 000 bytes of attachment: well above the lowered limit of 16 KB.
QByteArray largeMessage()
{
    QByteArray raw = "From: =?utf-8?q?Ren=C3=A9_Dupont?= <rene@example.test>\r\n"
                     "To: alice@example.test\r\nCc: greffe@example.test\r\n"
                     "Subject: =?utf-8?q?Pi=C3=A8ces_du_dossier?=\r\nDate: Tue, 02 Jun 2026 09:30:00 +0200\r\n"
                     "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"zz\"\r\n\r\n"
                     "--zz\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nVoir les pièces.\r\n"
                     "--zz\r\nContent-Type: application/pdf\r\n"
                     "Content-Disposition: attachment; filename=\"scan.pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\n";
    for (int i = 0; i < 520; ++i)
        raw += QByteArray(76, 'A') + "\r\n";
    return raw + "--zz--\r\n";
}

class OversizedMailTest : public PrivateHomeTest {
protected:
    void SetUp() override
    {
        PrivateHomeTest::SetUp();
        QString why;
        if (!Dovecot::available(&why))
            GTEST_SKIP() << why.toStdString();
        DovecotOptions o;
        const auto small = Dovecot::numberedMessages(2);
        o.messages = {small[0], {QStringLiteral("large.eml"), largeMessage()}, small[1]};
        dovecot_ = std::make_unique<Dovecot>(o);
        ASSERT_TRUE(dovecot_->ok()) << dovecot_->error().toStdString();
    }
    mail::imap::ReaderSpec spec() const
    {
        mail::imap::ReaderSpec s;
        s.account = {QStringLiteral("imap"), dovecot_->host(), dovecot_->port(), dovecot_->user()};
        s.tls = false;
        s.timeouts.maxLiteralBytes = 16 * 1024;
        const QString user = dovecot_->user(), password = dovecot_->password();
        s.authenticate = [user, password](mail::imap::ImapClient& c) { c.login(user, password); };
        s.build = mail::mime::message_to_record;
        s.connectFailed = s.authFailed = s.readFailed = [](const mail::imap::ImapError& e) { return e.text(); };
        return s;
    }
    std::unique_ptr<Dovecot> dovecot_;
};

}  // namespace

TEST_F(OversizedMailTest, ListedFromItsHeaderNeitherDownloadedNorFiled)
{
    // 41 020 bytes on the server.
    const QString size = QStringLiteral("41 Ko");
    // The generic reader's records, and the Microsoft reader's ("ms:" ids).
    mail::MailPage page;
    for (const bool microsoft : {true, false}) {
        SCOPED_TRACE(microsoft ? "Microsoft" : "IMAP");
        mail::imap::ReaderSpec s = spec();
        if (microsoft) {
            s.account.prefix = QStringLiteral("ms");
            s.build = [](const QString& id, const QByteArray& raw) { return mail::ms_record_from_raw(raw, id); };
        }
        page = mail::imap::readPage(s, 20, std::nullopt);
        ASSERT_EQ(page.mails.size(), 3u);
        QStringList others;
        const mail::MailRecord* found = nullptr;
        for (const mail::MailRecord& m : page.mails) {
            if (m.too_large > 0)
                found = &m;
            else
                others << m.subject;
        }
        ASSERT_TRUE(found);
        const mail::MailRecord& large = *found;
        others.sort();
        EXPECT_EQ(others, (QStringList{QStringLiteral("Message 1"), QStringLiteral("Message 2")}));
        EXPECT_EQ(large.subject, QStringLiteral("Pièces du dossier"));
        EXPECT_EQ(large.from, QStringLiteral("René Dupont <rene@example.test>"));
        EXPECT_EQ(large.to, QStringLiteral("alice@example.test"));
        EXPECT_EQ(large.cc, QStringLiteral("greffe@example.test"));
        EXPECT_FALSE(large.date.isEmpty());
        EXPECT_TRUE(large.attachments.empty());
        EXPECT_EQ(large.too_large, largeMessage().size());
        EXPECT_TRUE(large.body.startsWith(
            QStringLiteral("Message trop volumineux pour être lu ici (%1) : ouvrez-le dans votre messagerie").arg(size)))
            << large.body.toStdString();
        EXPECT_TRUE(mail::imap::parseMailId(s.account, large.id).has_value());
    }
    EXPECT_FALSE(dovecot_->anySeen());
    const mail::MailRecord& large = page.mails[0].too_large ? page.mails[0] : page.mails[1].too_large ? page.mails[1] : page.mails[2];

    // The raw message: the small ones whole, the large one a French error naming its size.
    const mail::MailRecord& small = page.mails[0].too_large ? page.mails[1] : page.mails[0];
    const struct {
        const mail::MailRecord& mail;
        const char* error;   // nullptr: the bytes
    } downloads[] = {
        {small, nullptr},
        {large, "Message trop volumineux pour être téléchargé ici (%1, au plus 16 Ko admis) : ouvrez-le dans votre "
            "messagerie."},
    };
    for (const auto& d : downloads) {
        SCOPED_TRACE(d.mail.subject.toStdString());
        QByteArray raw;
        const QString error = failureText([&] { raw = mail::imap::readRaw(spec(), d.mail.id); });
        EXPECT_EQ(error, d.error ? QString::fromUtf8(d.error).arg(size) : QStringLiteral("(no failure)"));
        EXPECT_EQ(raw.contains(("Subject: " + d.mail.subject).toUtf8()), !d.error);
    }

    // Filing it: the French error, and nothing written in the case folder.
    ScriptedDialogs dialogs;
    const QString caseFolder = tmp() + QStringLiteral("/Client/Dossier");
    const filing::Step3Result s3 = filing::etape3_copie_pj_dans(caseFolder, large, {}, true);
    EXPECT_TRUE(s3.stopped());
    ASSERT_EQ(dialogs.callsOf(QStringLiteral("error")).size(), 1u);
    EXPECT_EQ(dialogs.callsOf(QStringLiteral("error"))[0].text,
              QStringLiteral("Ce mail est trop volumineux (%1) pour être rangé ici : ni son texte ni ses pièces "
                             "jointes n'ont pu être lus. Enregistrez-les depuis votre messagerie.")
                  .arg(size));
    EXPECT_FALSE(QDir(caseFolder).exists());
}
