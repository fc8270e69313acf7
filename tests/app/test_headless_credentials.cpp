// A scheduled brievon-cli run without a keychain: the Proton Bridge and IMAP credentials
// handed over in the environment are read, kept in the session and never reach a child
// process (LibreOffice, Ghostscript); an unreachable keychain is said, never a sign-in.
// ctest-resource-lock: proton1143
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <gtest/gtest.h>

#include "support/dovecot.h"
#include "support/fixtures.h"
#include "support/pdf_fixtures.h"

using namespace brv;

namespace {

const QString kImapPassword = QStringLiteral("Imap-Secret-4711");
const QString kBridgePassword = QStringLiteral("Bridge-Secret-0815");

struct CliRun {
    int code = -1;
    QByteArray out;
    QString err;
    qint64 ms = 0;
};

class HeadlessTest : public test::PrivateHomeTest {
protected:
    void SetUp() override
    {
        test::PrivateHomeTest::SetUp();
        QString why;
        if (!test::Dovecot::available(&why))
            GTEST_SKIP() << why.toStdString();
        // Programs that note their environment, then run the real tool.
        wrappers_ = tmp() + QStringLiteral("/bin");
        dumps_ = tmp() + QStringLiteral("/environ");
        QDir().mkpath(dumps_);
        for (const auto& [name, real] : {std::pair<QString, QString>{"gs", "/usr/bin/gs"}, {"soffice", "/usr/bin/soffice"},
                                          {"xdg-open", "/bin/true"}}) {
            const QString path = writeFile(wrappers_ + QLatin1Char('/') + name,
                                           QStringLiteral("#!/bin/sh\ncat /proc/$$/environ > \"%1/%2.$$\"\nexec %3 \"$@\"\n")
                                               .arg(dumps_, name, real)
                                               .toUtf8());
            QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
    }
    // brievon-cli as a scheduled task runs it: no session bus (hence no keychain), the
    // wrappers first on PATH, the given variables added.
    CliRun cli(const QStringList& args, const std::map<QString, QString>& vars = {})
    {
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/bus"));
        e.remove(QStringLiteral("DISPLAY"));
        e.insert(QStringLiteral("PATH"), wrappers_ + QLatin1Char(':') + e.value(QStringLiteral("PATH")));
        for (const auto& [k, v] : vars)
            e.insert(k, v);
        QProcess p;
        p.setProcessEnvironment(e);
        QElapsedTimer t;
        t.start();
        p.start(QStringLiteral(BRIEVON_CLI_PATH), args);
        EXPECT_TRUE(p.waitForFinished(300000));
        return {p.exitCode(), p.readAllStandardOutput(), QString::fromUtf8(p.readAllStandardError()), t.elapsed()};
    }
    // The environments the wrapped tools were started with.
    QStringList childEnvironments(const QString& tool) const
    {
        QStringList out;
        for (const QString& f : QDir(dumps_).entryList({tool + QStringLiteral(".*")}, QDir::Files)) {
            QFile file(dumps_ + QLatin1Char('/') + f);
            if (file.open(QIODevice::ReadOnly))
                out << QString::fromUtf8(file.readAll().replace('\0', '\n'));
        }
        return out;
    }
    void expectNoCredentialsIn(const QString& tool)
    {
        const QStringList envs = childEnvironments(tool);
        ASSERT_FALSE(envs.isEmpty()) << tool.toStdString() << " was not started";
        for (const QString& env : envs) {
            EXPECT_TRUE(env.contains(QStringLiteral("BRIEVON_BASE="))) << "a dump of the whole environment";
            for (const QString& secret : {QStringLiteral("PROTON_BRIDGE_USER"), QStringLiteral("PROTON_BRIDGE_PASS"),
                                          QStringLiteral("BRIEVON_IMAP_PASSWORD"), kImapPassword, kBridgePassword})
                EXPECT_FALSE(env.contains(secret)) << tool.toStdString() << " inherited " << secret.toStdString();
        }
    }
    QString log() const { return QString::fromUtf8(readFile(supportDir() + QStringLiteral("/logs/brievon.log"))); }

    QString wrappers_, dumps_;
};

QByteArray mailWithDocument(const QByteArray& odt)
{
    QByteArray m = "From: Jean Dupont <jean@dupont.test>\r\nTo: cabinet@example.test\r\nSubject: Conclusions\r\n"
                   "Date: Mon, 14 Dec 2026 10:00:00 +0100\r\nMIME-Version: 1.0\r\n"
                   "Content-Type: multipart/mixed; boundary=\"BND\"\r\n\r\n--BND\r\n"
                   "Content-Type: text/plain; charset=utf-8\r\n\r\nCi-joint.\r\n--BND\r\n"
                   "Content-Type: application/vnd.oasis.opendocument.text; name=\"conclusions.odt\"\r\n"
                   "Content-Disposition: attachment; filename=\"conclusions.odt\"\r\nContent-Transfer-Encoding: base64\r\n\r\n";
    const QByteArray b64 = odt.toBase64();
    for (int i = 0; i < b64.size(); i += 76)
        m += b64.mid(i, 76) + "\r\n";
    return m + "--BND--\r\n";
}

}  // namespace

TEST_F(HeadlessTest, ImapPasswordFromTheEnvironmentReachesNoChild)
{
    // A real Office document, by LibreOffice itself.
    QProcess lo;
    lo.start(QStringLiteral("/usr/bin/soffice"),
             {QStringLiteral("-env:UserInstallation=file://") + tmp() + QStringLiteral("/lo_profile"), QStringLiteral("--headless"),
              QStringLiteral("--convert-to"), QStringLiteral("odt"), QStringLiteral("--outdir"), tmp() + QStringLiteral("/lo"),
              writeFile(tmp() + QStringLiteral("/src/conclusions.txt"), "Conclusions au fond\n")});
    ASSERT_TRUE(lo.waitForFinished(180000));
    const QByteArray odt = readFile(tmp() + QStringLiteral("/lo/conclusions.odt"));
    ASSERT_TRUE(odt.startsWith("PK"));

    test::DovecotOptions o;
    o.password = kImapPassword;
    o.messages = {{QStringLiteral("1.eml"), mailWithDocument(odt)}};
    test::Dovecot d(o);
    ASSERT_TRUE(d.ok()) << d.error().toStdString();
    const QString root = home() + QStringLiteral("/Cabinet");
    ASSERT_TRUE(QDir().mkpath(root));   // the firm's main folder exists: filing never makes it
    writeFile(configPath(), QJsonDocument(QJsonObject{{"mail_provider", "imap"},
                                                      {"imap_host", "127.0.0.1"},
                                                      {"imap_port", d.port()},
                                                      {"imap_ssl", false},
                                                      {"imap_user", d.user()},
                                                      {"dossier_racine_pj", root},
                                                      {"libreoffice_ok", true},
                                                      {"libreoffice_path", wrappers_ + QStringLiteral("/soffice")}})
                                .toJson());

    // Without a keychain and without the variable: said, in one line.
    CliRun r = cli({QStringLiteral("mails")});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.err.startsWith(QStringLiteral("Trousseau du système indisponible : "))) << r.err.toStdString();

    const std::map<QString, QString> vars{{QStringLiteral("BRIEVON_IMAP_PASSWORD"), kImapPassword},
                                          {QStringLiteral("PROTON_BRIDGE_USER"), QStringLiteral("bridge@example.test")},
                                          {QStringLiteral("PROTON_BRIDGE_PASS"), kBridgePassword}};
    r = cli({QStringLiteral("mails")}, vars);
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    const QJsonArray mails = QJsonDocument::fromJson(r.out).object().value(QStringLiteral("mails")).toArray();
    ASSERT_EQ(mails.size(), 1);
    const QString id = mails[0].toObject().value(QStringLiteral("id")).toString();

    // Filed headless: LibreOffice converts the document, with none of the credentials.
    r = cli({QStringLiteral("file"), id, QStringLiteral("--client"), QStringLiteral("DUPONT"), QStringLiteral("--case"),
             QStringLiteral("Bail"), QStringLiteral("--no-ocr")},
            vars);
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_TRUE(QFile::exists(root + QStringLiteral("/DUPONT/Bail/PDF/conclusions.pdf"))) << r.out.toStdString();
    expectNoCredentialsIn(QStringLiteral("soffice"));

    // Ghostscript neither.
    const QString pdf = writeFile(tmp() + QStringLiteral("/a compresser.pdf"), test::makeTextPdf("Page", 2));
    r = cli({QStringLiteral("compress"), pdf}, vars);
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    expectNoCredentialsIn(QStringLiteral("gs"));
    EXPECT_FALSE(log().contains(kImapPassword));
    EXPECT_FALSE(log().contains(kBridgePassword));
}

TEST_F(HeadlessTest, BridgeCredentialsFromTheEnvironment)
{
    test::DovecotOptions o;
    o.plainPort = 1143;
    o.password = kBridgePassword;
    o.messages = test::Dovecot::numberedMessages(2);
    test::Dovecot d(o);
    ASSERT_TRUE(d.ok()) << d.error().toStdString();
    writeFile(configPath(), R"({"mail_provider": "proton"})");
    CliRun r = cli({QStringLiteral("mails")});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err.trimmed(), QStringLiteral("Identifiants Proton Bridge manquants"));
    // An empty value leaves the other source as it was.
    r = cli({QStringLiteral("mails")}, {{QStringLiteral("PROTON_BRIDGE_USER"), d.user()},
                                        {QStringLiteral("PROTON_BRIDGE_PASS"), kBridgePassword},
                                        {QStringLiteral("BRIEVON_IMAP_PASSWORD"), QString()}});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(QJsonDocument::fromJson(r.out).object().value(QStringLiteral("mails")).toArray().size(), 2);
    EXPECT_FALSE(log().contains(kBridgePassword));
}

TEST_F(HeadlessTest, WithoutAKeychainTheLoadSaysSoAndStartsNoSignIn)
{
    writeFile(configDir() + QStringLiteral("/credentials.json"),
              R"({"installed": {"client_id": "id.apps.example", "client_secret": "s",
                  "auth_uri": "http://127.0.0.1:9/auth", "token_uri": "http://127.0.0.1:9/token"}})");
    const struct {
        const char* what;
        QByteArray config;
        bool gmailSignedIn;
    } cases[] = {
        {"Gmail, never signed in", R"({"mail_provider": "gmail"})", false},
        {"Gmail, signed in before", R"({"mail_provider": "gmail"})", true},
        {"Microsoft", R"({"mail_provider": "microsoft", "microsoft_email": "a@example.test"})", false},
        {"Proton", R"({"mail_provider": "proton", "proton_bridge_user": "a@example.test"})", false},
        {"other IMAP", R"({"mail_provider": "imap", "imap_host": "127.0.0.1", "imap_user": "a@example.test"})", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(configPath(), c.config);
        if (c.gmailSignedIn)
            writeFile(configDir() + QStringLiteral("/gmail_token.dat"),
                      R"({"signed_in": true, "client_id": "id.apps.example", "token_uri": "http://127.0.0.1:9/token"})");
        const CliRun r = cli({QStringLiteral("mails")});
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.err.trimmed(), QStringLiteral("Trousseau du système indisponible : le service de trousseau ne répond pas. "
                                                  "Ouvrez une session de bureau ou déverrouillez le trousseau, puis actualisez."));
        EXPECT_LT(r.ms, 20000);
        EXPECT_TRUE(childEnvironments(QStringLiteral("xdg-open")).isEmpty()) << "a browser was opened";
    }
}
