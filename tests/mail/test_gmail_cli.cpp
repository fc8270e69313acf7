// brievon-cli mails with the "gmail" provider, against the local Google test server.
// ctest-resource-lock: brievon_gmail_token
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QThread>

#include "mail/gmail_oauth.h"
#include "mail/secrets_store.h"
#include "support/fake_google.h"
#include "support/fixtures.h"

using namespace brv;
using brv::test::FakeGoogle;

namespace {

class GmailCliTest : public test::PrivateHomeTest {
protected:
    void SetUp() override
    {
        PrivateHomeTest::SetUp();
        mail::delete_password(mail::gmail::TOKEN_SECRET_ACCOUNT);
        google = std::make_unique<FakeGoogle>();
        env_.set("BRIEVON_GMAIL_API_BASE", google->baseUrl());
        env_.unset("GMAIL_CREDENTIALS_PATH");
        writeFile(configPath(), R"({"mail_provider": "gmail"})");
        writeFile(configDir() + QStringLiteral("/credentials.json"), google->credentialsJson());
        for (int i = 1; i <= 3; ++i)
            google->addMessage(FakeGoogle::message(
                QStringLiteral("m%1").arg(i), {{QStringLiteral("Subject"), QStringLiteral("Sujet %1").arg(i)}},
                FakeGoogle::multipart(QStringLiteral("multipart/mixed"),
                                      {FakeGoogle::textPart(QStringLiteral("text/plain"), QStringLiteral("Corps %1").arg(i)),
                                       FakeGoogle::attachmentPart(QStringLiteral("application/pdf"), QStringLiteral("piece.pdf"),
                                                                  QStringLiteral("a%1").arg(i), 42)})));
    }
    void TearDown() override
    {
        mail::delete_password(mail::gmail::TOKEN_SECRET_ACCOUNT);
        google.reset();
        PrivateHomeTest::TearDown();
    }

    void start(QProcess& p, const QStringList& args)
    {
        p.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
        p.start(QStringLiteral(BRIEVON_CLI_PATH), args);
        ASSERT_TRUE(p.waitForStarted(10000));
    }
    QJsonObject finish(QProcess& p)
    {
        EXPECT_TRUE(p.waitForFinished(30000));
        EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
        return QJsonDocument::fromJson(p.readAllStandardOutput()).object();
    }

    std::unique_ptr<FakeGoogle> google;
};

TEST_F(GmailCliTest, MailsReadsGmailPages)
{
    mail::gmail::GmailCredentials c;
    c.token = QStringLiteral("ya29.cli-access");
    c.refresh_token = QStringLiteral("1//cli-refresh");
    c.expiry = QDateTime::currentDateTimeUtc().addSecs(3600);
    c.client_id = FakeGoogle::clientId();
    c.client_secret = FakeGoogle::clientSecret();
    c.token_uri = google->tokenUri();
    c.scopes = QStringList{mail::gmail::GMAIL_READONLY_SCOPE};
    mail::gmail::save_credentials(configDir() + QStringLiteral("/gmail_token.dat"), c);
    google->acceptAccessToken(c.token);

    QProcess first;
    start(first, {QStringLiteral("mails"), QStringLiteral("--max"), QStringLiteral("2")});
    const QJsonObject page1 = finish(first);
    const QJsonArray mails1 = page1.value(QStringLiteral("mails")).toArray();
    ASSERT_EQ(mails1.size(), 2);
    EXPECT_EQ(mails1[0].toObject().value(QStringLiteral("id")).toString(), QStringLiteral("m1"));
    EXPECT_EQ(mails1[1].toObject().value(QStringLiteral("body")).toString(), QStringLiteral("Corps 2"));
    const QJsonObject att = mails1[0].toObject().value(QStringLiteral("attachments")).toArray().at(0).toObject();
    EXPECT_EQ(att.value(QStringLiteral("filename")).toString(), QStringLiteral("piece.pdf"));
    EXPECT_EQ(att.value(QStringLiteral("size")).toInt(), 42);
    const QString token = page1.value(QStringLiteral("next_page_token")).toString();
    ASSERT_FALSE(token.isEmpty());

    QProcess second;
    start(second, {QStringLiteral("mails"), QStringLiteral("--max"), QStringLiteral("2"), QStringLiteral("--token"), token});
    const QJsonObject page2 = finish(second);
    ASSERT_EQ(page2.value(QStringLiteral("mails")).toArray().size(), 1);
    EXPECT_TRUE(page2.value(QStringLiteral("next_page_token")).isNull());
}

TEST_F(GmailCliTest, AHeadlessSignInOpensTheBrowserThroughXdgOpen)
{
    // A stand-in for xdg-open that hands the address to the test, which plays the browser.
    const QString bin = tmp() + QStringLiteral("/bin");
    const QString urlFile = tmp() + QStringLiteral("/opened-url");
    writeFile(bin + QStringLiteral("/xdg-open"), "#!/bin/sh\nprintf '%s' \"$1\" > \"$BRV_FAKE_BROWSER_OUT.tmp\" && mv \"$BRV_FAKE_BROWSER_OUT.tmp\" \"$BRV_FAKE_BROWSER_OUT\"\n");
    QFile::setPermissions(bin + QStringLiteral("/xdg-open"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    env_.set("PATH", bin + QStringLiteral(":") + qEnvironmentVariable("PATH"));
    env_.set("BRV_FAKE_BROWSER_OUT", urlFile);

    QProcess p;
    start(p, {QStringLiteral("mails"), QStringLiteral("--max"), QStringLiteral("5")});
    QElapsedTimer clock;
    clock.start();
    while (!QFile::exists(urlFile) && clock.elapsed() < 15000 && p.state() == QProcess::Running)
        QThread::msleep(50);
    ASSERT_TRUE(QFile::exists(urlFile)) << p.readAllStandardError().toStdString();
    const test::PlainHttpAnswer consent = test::plainHttpGet(QUrl::fromEncoded(readFile(urlFile)));
    ASSERT_EQ(consent.status, 302);
    EXPECT_EQ(test::plainHttpGet(QUrl::fromEncoded(consent.location)).status, 200);

    const QJsonObject page = finish(p);
    EXPECT_EQ(page.value(QStringLiteral("mails")).toArray().size(), 3);
    EXPECT_TRUE(mail::gmail::load_credentials(configDir() + QStringLiteral("/gmail_token.dat")).has_value());
}

}  // namespace
