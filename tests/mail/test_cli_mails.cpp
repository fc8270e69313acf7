// brievon-cli mails: the JSON page of the configured provider, and its failures.
#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>

#include <cstdio>
#include <unistd.h>

#include "app/cli_mails.h"
#include "core/config.h"
#include "mail/secrets_store.h"
#include "support/dovecot.h"
#include "support/fixtures.h"
#include "support/imap_session.h"

using namespace brv;
using namespace brv::test;

namespace {

// Runs f with stdout and stderr sent to files; returns (exit code, out, err).
struct Captured {
    int rc = -1;
    QByteArray out, err;
};
Captured capture(const QString& dir, const std::function<int()>& f)
{
    const QByteArray outPath = QFile::encodeName(dir + QStringLiteral("/out.txt"));
    const QByteArray errPath = QFile::encodeName(dir + QStringLiteral("/err.txt"));
    std::fflush(stdout);
    std::fflush(stderr);
    const int savedOut = ::dup(1), savedErr = ::dup(2);
    FILE* o = std::fopen(outPath.constData(), "w");
    FILE* e = std::fopen(errPath.constData(), "w");
    ::dup2(::fileno(o), 1);
    ::dup2(::fileno(e), 2);
    Captured c;
    c.rc = f();
    std::fflush(stdout);
    std::fflush(stderr);
    ::dup2(savedOut, 1);
    ::dup2(savedErr, 2);
    ::close(savedOut);
    ::close(savedErr);
    std::fclose(o);
    std::fclose(e);
    QFile fo(QFile::decodeName(outPath)), fe(QFile::decodeName(errPath));
    fo.open(QIODevice::ReadOnly);
    fe.open(QIODevice::ReadOnly);
    c.out = fo.readAll();
    c.err = fe.readAll();
    return c;
}

class CliMailsTest : public PrivateHomeTest {};

}  // namespace

TEST_F(CliMailsTest, JsonShapeAndOrder)
{
    mail::MailPage page;
    mail::MailRecord m;
    m.id = QStringLiteral("7");
    m.from = QStringLiteral("Zoé \"Z\" <z@x.test>");
    m.subject = QStringLiteral("ligne\ttab");
    m.subject_raw = QStringLiteral("ligne\ttab\u202E");
    m.body = QStringLiteral("a\nb\\c");
    mail::AttachmentRecord withData;
    withData.filename = QStringLiteral("a.pdf");
    withData.filename_raw = QStringLiteral("a\u202E.pdf");
    withData.data = QByteArray("abc");
    mail::AttachmentRecord remote;
    remote.filename = QStringLiteral("b.jpg");
    remote.attachmentId = QStringLiteral("att1");
    remote.mimeType = QStringLiteral("image/jpeg");
    remote.size = 1234;
    m.attachments = {withData, remote};
    m.to = QStringLiteral("Maître A <a@x.test>, b@x.test");
    m.cc = QStringLiteral("c@x.test");
    page.mails.push_back(m);
    EXPECT_EQ(app::mails_page_json(page, {QStringLiteral("gmail:7")}, true),
              QByteArray("{\"mails\":[{\"id\":\"7\",\"from\":\"Zoé \\\"Z\\\" <z@x.test>\",\"from_address\":\"z@x.test\","
                         "\"to\":\"Maître A <a@x.test>, b@x.test\",\"cc\":\"c@x.test\",\"subject\":\"ligne\\ttab\","
                         "\"subject_raw\":\"ligne\\ttab\\u202e\","
                         "\"date\":\"\",\"body\":\"a\\nb\\\\c\",\"filed\":true,\"attachments\":["
                         "{\"filename\":\"a.pdf\",\"filename_raw\":\"a\\u202e.pdf\",\"mimeType\":\"\",\"size\":3,\"sha256\":\""
                         "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\"},"
                         "{\"filename\":\"b.jpg\",\"filename_raw\":null,\"mimeType\":\"image/jpeg\",\"size\":1234,\"sha256\":null}]}],"
                         "\"next_page_token\":null}"));
    EXPECT_TRUE(app::mails_page_json(page).contains("\"filed\":false,"));
    // Without the digests asked for, a listed attachment is not read.
    EXPECT_TRUE(app::mails_page_json(page).contains("\"size\":3,\"sha256\":null}")) << app::mails_page_json(page).toStdString();
    page.mails.clear();
    page.next_page_token = QStringLiteral("20");
    EXPECT_EQ(app::mails_page_json(page), QByteArray("{\"mails\":[],\"next_page_token\":\"20\"}"));
}

TEST_F(CliMailsTest, ReadsTheConfiguredMailbox)
{
    QString why;
    if (!Dovecot::available(&why))
        GTEST_SKIP() << why.toStdString();
    const QString user = QStringLiteral("cli-%1@example.test").arg(QUuid::createUuid().toString(QUuid::Id128).left(10));
    DovecotOptions o;
    o.user = user;
    o.tlsPort = 0;
    o.plainPort = -1;
    o.messages = Dovecot::numberedMessages(3);
    QFile f(testData(QStringLiteral("mail/messages/04-rfc2231-accented.eml")));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    o.messages.emplace_back(QStringLiteral("9999.eml"), f.readAll());
    Dovecot d(o);
    ASSERT_TRUE(d.ok()) << d.error().toStdString();
    env_.set("BRIEVON_CA_FILE", d.caFile());
    core::_save_user_config(QJsonObject{{"mail_provider", "imap"},
                                        {"imap_host", "127.0.0.1"},
                                        {"imap_port", d.tlsPort()},
                                        {"imap_user", user}});
    mail::set_password(user, d.password());

    Captured c = capture(tmp(), [] { return app::run_mails_command({QStringLiteral("--max"), QStringLiteral("2")}); });
    ASSERT_EQ(c.rc, 0) << c.err.toStdString();
    EXPECT_TRUE(c.out.contains("\"sha256\":null")) << c.out.toStdString();
    const QString firstId = QJsonDocument::fromJson(c.out).object().value("mails").toArray().at(0).toObject().value("id").toString();
    EXPECT_FALSE(QJsonDocument::fromJson(c.out).object().value("mails").toArray().at(0).toObject().value("filed").toBool(true));
    // Once filed, the same mail reads as filed.
    core::update_user_config(QStringLiteral("pj_ranged_ids"), QJsonArray{QStringLiteral("gmail:") + firstId});
    c = capture(tmp(), [] {
        return app::run_mails_command({QStringLiteral("--max"), QStringLiteral("2"), QStringLiteral("--sha256")});
    });
    mail::delete_password(user);
    ASSERT_EQ(c.rc, 0) << c.err.toStdString();
    const QJsonObject o2 = QJsonDocument::fromJson(c.out).object();
    const QJsonArray mails = o2.value(QStringLiteral("mails")).toArray();
    ASSERT_EQ(mails.size(), 2);
    EXPECT_TRUE(mails[0].toObject().value(QStringLiteral("filed")).toBool());
    EXPECT_FALSE(mails[1].toObject().value(QStringLiteral("filed")).toBool(true));
    EXPECT_EQ(test::imapUid(mails[0].toObject().value(QStringLiteral("id")).toString()), QStringLiteral("4"));
    const QJsonObject att = mails[0].toObject().value(QStringLiteral("attachments")).toArray().at(0).toObject();
    const QByteArray pdf("%PDF-1.4\n1 0 obj<<>>endobj\ntrailer<<>>\n%%EOF\n");
    EXPECT_EQ(att.value(QStringLiteral("filename")).toString(), QString::fromUtf8("Procès-verbal de l'assemblée.pdf"));
    EXPECT_EQ(att.value(QStringLiteral("size")).toInt(), pdf.size());
    EXPECT_EQ(att.value(QStringLiteral("sha256")).toString(),
              QString::fromLatin1(QCryptographicHash::hash(pdf, QCryptographicHash::Sha256).toHex()));
    EXPECT_EQ(mails[1].toObject().value(QStringLiteral("subject")).toString(), QStringLiteral("Message 3"));
    // The token names the mailbox and the last UID shown (2 of 4).
    EXPECT_TRUE(o2.value(QStringLiteral("next_page_token")).toString().startsWith(QStringLiteral("imap:")));
    EXPECT_TRUE(o2.value(QStringLiteral("next_page_token")).toString().endsWith(QStringLiteral(":3")));
    EXPECT_EQ(mails[0].toObject().value(QStringLiteral("from_address")).toString(), QStringLiteral("exp4@example.test"));
    EXPECT_FALSE(d.anySeen());
}

TEST_F(CliMailsTest, FailureGoesToStderrWithExitOne)
{
    core::_save_user_config(QJsonObject{{"mail_provider", "imap"}});
    Captured c = capture(tmp(), [] { return app::run_mails_command({}); });
    EXPECT_EQ(c.rc, 1);
    EXPECT_TRUE(c.out.isEmpty());
    EXPECT_EQ(c.err.trimmed(), QByteArray("Serveur IMAP non configuré"));
    c = capture(tmp(), [] { return app::run_mails_command({QStringLiteral("--max"), QStringLiteral("x")}); });
    EXPECT_EQ(c.rc, 2);
    // A configuration that is not a JSON object is named, not read as Gmail's ("credentials.json introuvable").
    for (const QByteArray& bad : {QByteArray("[\"imap\"]"), QByteArray("{\"mail_provider\": ")}) {
        writeFile(configPath(), bad);
        c = capture(tmp(), [] { return app::run_mails_command({}); });
        EXPECT_EQ(c.rc, 1);
        EXPECT_TRUE(c.err.startsWith("Le fichier de configuration " + configPath().toUtf8())) << c.err.toStdString();
        EXPECT_TRUE(c.err.contains(bad.startsWith('[') ? "pas un objet JSON" : "illisible")) << c.err.toStdString();
        EXPECT_EQ(readFile(configPath()), bad);
    }
}
