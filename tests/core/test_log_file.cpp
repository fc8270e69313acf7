// The log file: masking of secrets, rotation, the debug level, and a failed mail read
// from the command line that names the server without leaving a secret behind.
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QProcess>
#include <QProcessEnvironment>
#include <QUuid>

#include "core/config.h"
#include "core/log.h"
#include "core/log_file.h"
#include "mail/secrets_store.h"
#include "support/dovecot.h"
#include "support/fixtures.h"

using namespace brv;
using namespace brv::test;

namespace {

class LogFileTest : public PrivateHomeTest {
protected:
    void TearDown() override
    {
        core::uninstall_log_file();
        QLoggingCategory::setFilterRules(QString());
        PrivateHomeTest::TearDown();
    }
    QString logPath() const { return supportDir() + QStringLiteral("/logs/brievon.log"); }
    QString logText() const { return QString::fromUtf8(readFile(logPath())); }
};

// Every file under dir whose bytes contain needle.
QStringList filesContaining(const QString& dir, const QByteArray& needle)
{
    QStringList hits;
    QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile f(it.next());
        if (f.open(QIODevice::ReadOnly) && f.readAll().contains(needle))
            hits << f.fileName();
    }
    return hits;
}

}  // namespace

TEST_F(LogFileTest, SecretsAreMasked)
{
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {R"({"access_token": "EwB0A1", "expires_in": 3599})", R"({"access_token": "***", "expires_in": 3599})"},
        {R"({"refresh_token":"M.C5\"x","password" : "pw1"})", R"({"refresh_token":"***","password" : "***"})"},
        {R"({"client_secret":"GOCSPX-abc","token":"t0k"})", R"({"client_secret":"***","token":"***"})"},
        {"grant_type=refresh_token&refresh_token=M.C5_x&client_id=42", "grant_type=refresh_token&refresh_token=***&client_id=42"},
        {"GET /callback?code=0.AXo-secret&state=s1", "GET /callback?code=***&state=s1"},
        {"password=hunter22 user=bob", "password=*** user=bob"},
        {"Authorization: Bearer eyJ0eXAi.abc.def", "Authorization: ***"},
        {"header authorization: Basic YWxpY2U6c2VjcmV0", "header authorization: ***"},
        {"sent bearer ya29.A0ARrdaM", "sent bearer ***"},
        {"a2 AUTHENTICATE XOAUTH2 dXNlcj1hQGIBYXV0aD1CZWFyZXIgdG9rAQE=", "a2 AUTHENTICATE XOAUTH2 ***"},
        {"user=a@b.test\x01" "auth=Bearer tok123\x01\x01", "user=a@b.test\x01" "auth=Bearer ***\x01\x01"},
        {R"(a1 LOGIN alice "p@ss w\"rd")", "a1 LOGIN alice ***"},
        {"a1 LOGIN alice secret99", "a1 LOGIN alice ***"},
        {"id token eyJhbGciOiJSUzI1NiJ9.eyJzdWIiOiIxIn0.c2ln end", "id token *** end"},
        {"IMAP 127.0.0.1:993 : exit code: 1, 20 mails", "IMAP 127.0.0.1:993 : exit code: 1, 20 mails"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(core::mask_secrets(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;

    // A value the program holds is masked wherever it shows up, even without a key.
    core::remember_secret(QStringLiteral("Tr0ub4dor&3"));
    EXPECT_EQ(core::mask_secrets(QStringLiteral("NO [AUTHENTICATIONFAILED] Tr0ub4dor&3 rejected")),
              QStringLiteral("NO [AUTHENTICATIONFAILED] *** rejected"));
}

TEST_F(LogFileTest, LinesAreMaskedAndDebugNeedsBrievonDebug)
{
    env_.unset("BRIEVON_DEBUG");
    ASSERT_EQ(core::install_log_file(supportDir()), logPath());
    qCWarning(core::lcCore) << "refresh failed:" << R"({"refresh_token":"M.C5-zz"})";
    qCDebug(core::lcCore) << "hidden detail";
    core::uninstall_log_file();
    QString text = logText();
    EXPECT_TRUE(text.contains(QStringLiteral(" warning brievon.core: refresh failed:"))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("M.C5-zz")));
    EXPECT_FALSE(text.contains(QStringLiteral("hidden detail")));
    // It names servers and accounts: its owner alone reads it.
    EXPECT_EQ(QFileInfo(logPath()).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), 0);

    env_.set("BRIEVON_DEBUG", QStringLiteral(" Yes "));
    ASSERT_FALSE(core::install_log_file(supportDir()).isEmpty());
    qCDebug(core::lcCore) << "shown detail";
    core::uninstall_log_file();
    text = logText();
    EXPECT_TRUE(text.contains(QStringLiteral(" debug brievon.core: shown detail"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("refresh failed:")));  // appended, not replaced
}

TEST_F(LogFileTest, RotatesAndKeepsAFewGenerations)
{
    env_.unset("BRIEVON_DEBUG");
    ASSERT_FALSE(core::install_log_file(supportDir()).isEmpty());
    const QString filler(1000, QLatin1Char('x'));
    const qint64 lines = (core::kLogGenerations + 2) * core::kLogFileMaxBytes / 1000;
    for (qint64 i = 0; i < lines; ++i)
        qCInfo(core::lcCore).noquote() << i << filler;
    qCInfo(core::lcCore) << "last line";
    core::uninstall_log_file();
    EXPECT_TRUE(logText().contains(QStringLiteral("last line")));
    EXPECT_LE(QFileInfo(logPath()).size(), core::kLogFileMaxBytes);
    for (int g = 1; g <= core::kLogGenerations; ++g) {
        const QFileInfo old(logPath() + QStringLiteral(".%1").arg(g));
        EXPECT_TRUE(old.exists()) << g;
        EXPECT_LE(old.size(), core::kLogFileMaxBytes) << g;
        EXPECT_GT(old.size(), core::kLogFileMaxBytes / 2) << g;
    }
    EXPECT_FALSE(QFileInfo::exists(logPath() + QStringLiteral(".%1").arg(core::kLogGenerations + 1)));
}

// brievon-cli mails with a wrong password: the log names the server and its port, and
// the password is nowhere in the support folder (with debug messages on, the most talkative).
TEST_F(LogFileTest, FailedCliMailReadNamesTheServerAndKeepsThePasswordOut)
{
    QString why;
    if (!Dovecot::available(&why))
        GTEST_SKIP() << why.toStdString();
    const QString user = QStringLiteral("log-%1@example.test").arg(QUuid::createUuid().toString(QUuid::Id128).left(10));
    DovecotOptions o;
    o.user = user;
    o.tlsPort = 0;
    o.plainPort = -1;
    o.messages = Dovecot::numberedMessages(1);
    Dovecot d(o);
    ASSERT_TRUE(d.ok()) << d.error().toStdString();
    core::_save_user_config(QJsonObject{{"mail_provider", "imap"},
                                        {"imap_host", "127.0.0.1"},
                                        {"imap_port", d.tlsPort()},
                                        {"imap_ssl", true},
                                        {"imap_user", user}});
    const QString wrong = QStringLiteral("Wr0ng-%1").arg(QUuid::createUuid().toString(QUuid::Id128).left(12));
    mail::set_password(mail::imap_secret_account(user, QStringLiteral("127.0.0.1"), d.tlsPort()), wrong);

    for (const char* debug : {"", "1"}) {
        QProcess p;
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert(QStringLiteral("BRIEVON_CA_FILE"), d.caFile());
        e.insert(QStringLiteral("BRIEVON_DEBUG"), QString::fromLatin1(debug));
        p.setProcessEnvironment(e);
        p.start(QStringLiteral(BRIEVON_CLI_PATH), {QStringLiteral("mails")});
        ASSERT_TRUE(p.waitForFinished(120000));
        EXPECT_EQ(p.exitCode(), 1) << debug;
        EXPECT_FALSE(p.readAllStandardError().contains(wrong.toUtf8())) << debug;
    }
    mail::delete_password(user);

    const QString text = logText();
    const QString where = QStringLiteral("host 127.0.0.1 port %1 step login").arg(d.tlsPort());
    EXPECT_TRUE(text.contains(where)) << text.toStdString();
    EXPECT_EQ(filesContaining(supportDir(), wrong.toUtf8()), QStringList());
}
