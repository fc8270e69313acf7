// The one mail source of the program: an installed source replaces only the members it
// sets, an empty one brings the configured readers back, and the configured source
// answers without a network for what it can decide alone.
#include <QJsonObject>
#include <gtest/gtest.h>

#include "core/config.h"
#include "core/errors.h"
#include "mail/mail_source.h"
#include "support/fixtures.h"

using namespace brv;

namespace {

class MailSourceTest : public test::PrivateHomeTest {
protected:
    void TearDown() override
    {
        mail::set_mail_source({});
        PrivateHomeTest::TearDown();
    }
};

QString errorOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const std::exception& e) {
        return core::errorText(e);
    }
    return {};
}

TEST_F(MailSourceTest, InstalledMembersReplaceOnlyThemselves)
{
    core::_save_user_config(QJsonObject{{"mail_provider", "Microsoft "}});
    QStringList asked;
    mail::set_mail_source({.downloadAttachment = [&asked](const QString& m, const QString& a) {
        asked << m + "/" + a;
        return QByteArray("octets");
    }});
    const mail::MailSource s = mail::mail_source();
    ASSERT_TRUE(s.fetchPage && s.downloadAttachment && s.rawMessage);
    EXPECT_EQ(s.downloadAttachment("m1", "a1"), QByteArray("octets"));
    EXPECT_EQ(asked, QStringList{"m1/a1"});
    // The members left out are the configured ones: no raw message for a non-Microsoft id.
    EXPECT_TRUE(s.rawMessage("imap:127.0.0.1:143:u:7:3").isEmpty());

    // Back to the configured source: a Microsoft record without attachment content had none.
    mail::set_mail_source({});
    EXPECT_EQ(errorOf([] { mail::mail_source().downloadAttachment("ms:1", "a1"); }), QStringLiteral("Pièce jointe introuvable"));
    EXPECT_EQ(asked.size(), 1);
}

}  // namespace
