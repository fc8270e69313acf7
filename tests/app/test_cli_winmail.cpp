// A mail sent by Outlook in rich text, its contract inside winmail.dat, read and filed
// headless from a private Dovecot and from the Gmail stand-in: `mails` lists the file
// inside, `file` puts it in ORIG with its PDF and OCR, the winmail.dat in mail_source;
// a damaged winmail.dat is kept in ORIG and reported in French.
// ctest-resource-lock: brievon_gmail_token
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QUuid>
#include <gtest/gtest.h>

#include "core/config.h"
#include "mail/gmail_oauth.h"
#include "mail/secrets_store.h"
#include "support/dovecot.h"
#include "support/fake_google.h"
#include "support/fixtures.h"
#include "support/pdf_fixtures.h"
#include "support/tnef_writer.h"

using namespace brv;
using test::TnefProps;
using test::TnefWriter;

namespace {

struct CliRun {
    int code = -1;
    QByteArray out;
    QString err;
    QJsonObject json() const { return QJsonDocument::fromJson(out).object(); }
};

const QString kContract = QString::fromUtf8("contrat_signé.pdf");

// Outlook's winmail.dat: a class, a body in compressed RTF, the signed contract under its
// long name and a scan under its short title.
QByteArray winmail(const QByteArray& contract)
{
    const QByteArray rtf = "{\\rtf1\\ansi\\ansicpg1252{\\fonttbl{\\f0 Calibri;}}\\pard Ma\\'eetre,\\par Voici le contrat "
                           "sign\\'e9.\\par Cordialement\\par}";
    return TnefWriter()
        .messageClass("IPM.Microsoft Mail.Note")
        .messageProps(TnefProps().binary(TnefProps::PR_RTF_COMPRESSED, TnefWriter::compressedRtf(rtf)))
        .attachment("CONTRA~1.PDF", contract, TnefProps().unicode(TnefProps::PR_ATTACH_LONG_FILENAME, kContract))
        .attachment("annexe.pdf", test::makeTextPdf("Annexe", 1))
        .bytes();
}

QByteArray outlookMail(const QByteArray& tnef, const char* messageId)
{
    QByteArray m = "From: Jean Dupont <jean@dupont.test>\r\nTo: cabinet@example.test\r\nSubject: Contrat\r\n"
                   "Date: Mon, 14 Dec 2026 10:00:00 +0100\r\nMessage-ID: <" +
                   QByteArray(messageId) +
                   "@dupont.test>\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"BND\"\r\n\r\n"
                   "--BND\r\nContent-Type: application/ms-tnef; name=\"winmail.dat\"\r\n"
                   "Content-Disposition: attachment; filename=\"winmail.dat\"\r\nContent-Transfer-Encoding: base64\r\n\r\n";
    const QByteArray b64 = tnef.toBase64();
    for (qsizetype i = 0; i < b64.size(); i += 76)
        m += b64.mid(i, 76) + "\r\n";
    return m + "--BND--\r\n";
}

QStringList strings(const QJsonValue& v)
{
    QStringList out;
    for (const QJsonValue& x : v.toArray())
        out << x.toString();
    out.sort();
    return out;
}

QString pdfText(const QString& path)
{
    QProcess p;
    p.start(QStringLiteral("pdftotext"), {path, QStringLiteral("-")});
    p.waitForFinished(60000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

class CliWinmailTest : public test::PrivateHomeTest {
protected:
    CliRun cli(const QStringList& args)
    {
        QProcess p;
        p.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
        p.start(QStringLiteral(BRIEVON_CLI_PATH), args);
        EXPECT_TRUE(p.waitForFinished(600000));
        return {p.exitCode(), p.readAllStandardOutput(), QString::fromUtf8(p.readAllStandardError())};
    }
    QJsonArray listed()
    {
        const CliRun r = cli({"mails", "--max", "5"});
        EXPECT_EQ(r.code, 0) << r.err.toStdString();
        return r.json().value("mails").toArray();
    }
    // The mail's attachments as `mails` lists them.
    static QJsonArray attachmentsOf(const QJsonArray& mails, const QString& subjectOrId)
    {
        for (const QJsonValue& m : mails)
            if (m.toObject().value("id").toString() == subjectOrId)
                return m.toObject().value("attachments").toArray();
        return {};
    }
    // The filing of the sound winmail.dat: contract and annex in ORIG and PDF, the
    // winmail.dat as received in mail_source, the mail text from the RTF body.
    void expectFiledWhole(const CliRun& r, const QByteArray& tnef, const QByteArray& contract, bool ocr)
    {
        ASSERT_EQ(r.code, 0) << r.err.toStdString();
        const QJsonObject j = r.json();
        const QString dossier = root() + "/DUPONT/Bail";
        EXPECT_TRUE(strings(j.value("errors")).isEmpty()) << r.out.toStdString();
        EXPECT_EQ(strings(j.value("orig")), (QStringList{"annexe.pdf", kContract}));
        EXPECT_EQ(readFile(dossier + "/ORIG/" + kContract), contract);
        EXPECT_EQ(strings(j.value("pdf")), (QStringList{"annexe.pdf", kContract}));
        EXPECT_TRUE(pdfText(dossier + "/PDF/" + kContract).contains("Contrat signe"));
        EXPECT_EQ(strings(j.value("mail_source")), (QStringList{"mail.pdf", "winmail.dat"}));
        EXPECT_EQ(readFile(dossier + "/mail_source/winmail.dat"), tnef);
        const QString page = pdfText(dossier + "/mail_source/mail.pdf");
        for (const char* line : {"Maître,", "Voici le contrat signé.", "Cordialement", "- contrat_signé.pdf", "- annexe.pdf"})
            EXPECT_TRUE(page.contains(QString::fromUtf8(line))) << line << "\n" << page.toStdString();
        EXPECT_FALSE(page.contains("winmail")) << page.toStdString();
        if (ocr) {
            EXPECT_TRUE(strings(j.value("ocr")).contains(QString::fromUtf8("contrat_signé_OCR.pdf"))) << r.out.toStdString();
        }
        EXPECT_EQ(core::_load_user_config().value("pj_ranged_ids").toArray().size(), 1);
    }
    // The firm's main folder, there as a firm's is (filing never makes it).
    QString root() const
    {
        QDir().mkpath(home() + "/Cabinet");
        return home() + "/Cabinet";
    }
};

TEST_F(CliWinmailTest, DovecotMailsListAndFileTheFilesInside)
{
    QString why;
    if (!test::Dovecot::available(&why))
        GTEST_SKIP() << why.toStdString();
    const QByteArray contract = test::makeTextPdf("Contrat signe", 1);
    const QByteArray tnef = winmail(contract);
    // The damaged one: the contract whole, the annex cut off in the middle.
    const QByteArray cut = tnef.left(tnef.size() - 100);
    test::DovecotOptions o;
    o.user = QStringLiteral("winmail-%1@example.test").arg(QUuid::createUuid().toString(QUuid::Id128).left(10));
    o.messages = {{"1.eml", outlookMail(tnef, "whole")}, {"2.eml", outlookMail(cut, "cut")}};
    test::Dovecot server(o);
    ASSERT_TRUE(server.ok()) << server.error().toStdString();
    core::_save_user_config(QJsonObject{{"mail_provider", "imap"},
                                        {"imap_host", "127.0.0.1"},
                                        {"imap_port", server.port()},
                                        {"imap_ssl", false},
                                        {"imap_user", server.user()},
                                        {"dossier_racine_pj", root()},
                                        {"libreoffice_ok", true},
                                        {"libreoffice_path", "/usr/bin/soffice"}});
    // Under the account of this server, as the IMAP dialog stores it.
    const QString account = mail::imap_secret_account(server.user(), QStringLiteral("127.0.0.1"), server.port());
    mail::set_password(account, server.password());
    struct Forget {
        QString account;
        ~Forget() { mail::delete_password(account); }
    } forget{account};

    const QJsonArray mails = listed();
    ASSERT_EQ(mails.size(), 2);
    const QJsonObject damaged = mails[0].toObject(), whole = mails[1].toObject();   // newest first
    // The files inside, under their own names, with types from their content and sizes.
    const QJsonArray atts = whole.value("attachments").toArray();
    ASSERT_EQ(atts.size(), 2) << QJsonDocument(whole).toJson().toStdString();
    EXPECT_EQ(atts[0].toObject().value("filename").toString(), kContract);
    EXPECT_EQ(atts[0].toObject().value("mimeType").toString(), "application/pdf");
    EXPECT_EQ(atts[0].toObject().value("size").toInt(), contract.size());
    EXPECT_EQ(atts[1].toObject().value("filename").toString(), "annexe.pdf");
    EXPECT_TRUE(whole.value("body").toString().contains(QString::fromUtf8("Voici le contrat signé."))) << whole.value("body").toString().toStdString();
    // The damaged one lists what could be read and the winmail.dat itself.
    QStringList damagedNames;
    for (const QJsonValue& a : damaged.value("attachments").toArray())
        damagedNames << a.toObject().value("filename").toString();
    EXPECT_EQ(damagedNames, (QStringList{"winmail.dat", kContract}));

    expectFiledWhole(cli({"file", whole.value("id").toString(), "--client", "DUPONT", "--case", "Bail"}), tnef, contract, true);

    // The damaged one, into another case: the contract reaches ORIG and PDF, the
    // winmail.dat is kept in ORIG as received, the report names it in French, and the
    // filing is partial: not marked filed.
    const CliRun d = cli({"file", damaged.value("id").toString(), "--client", "DUPONT", "--case", "Bail 2", "--no-ocr"});
    const QJsonObject j = d.json();
    const QString dossier = j.value("case_folder").toString();
    EXPECT_EQ(strings(j.value("orig")), (QStringList{kContract, "winmail.dat"})) << d.out.toStdString();
    EXPECT_EQ(readFile(dossier + "/ORIG/winmail.dat"), cut);
    EXPECT_EQ(strings(j.value("pdf")), QStringList{kContract});
    EXPECT_EQ(strings(j.value("mail_source")), QStringList{"mail.pdf"});
    const QStringList errors = strings(j.value("errors"));
    ASSERT_EQ(errors.size(), 1) << d.out.toStdString();
    EXPECT_TRUE(errors[0].startsWith(QString::fromUtf8("winmail.dat illisible : données tronquées à l'octet "))) << errors[0].toStdString();
    // A partial filing: exit code 3, the error on stderr too.
    EXPECT_EQ(d.code, 3) << d.err.toStdString();
    EXPECT_TRUE(d.err.contains(QString::fromUtf8("winmail.dat illisible"))) << d.err.toStdString();
    EXPECT_EQ(core::_load_user_config().value("pj_ranged_ids").toArray().size(), 1);
    EXPECT_FALSE(server.anySeen());
}

TEST_F(CliWinmailTest, GmailStandInMailsListAndFileTheFilesInside)
{
    mail::delete_password(mail::gmail::TOKEN_SECRET_ACCOUNT);
    test::FakeGoogle google;
    env_.set("BRIEVON_GMAIL_API_BASE", google.baseUrl());
    env_.unset("GMAIL_CREDENTIALS_PATH");
    writeFile(configDir() + "/credentials.json", google.credentialsJson());
    mail::gmail::GmailCredentials c;
    c.token = QStringLiteral("ya29.winmail-access");
    c.refresh_token = QStringLiteral("1//winmail-refresh");
    c.expiry = QDateTime::currentDateTimeUtc().addSecs(3600);
    c.client_id = test::FakeGoogle::clientId();
    c.client_secret = test::FakeGoogle::clientSecret();
    c.token_uri = google.tokenUri();
    c.scopes = QStringList{mail::gmail::GMAIL_READONLY_SCOPE};
    mail::gmail::save_credentials(configDir() + "/gmail_token.dat", c);
    google.acceptAccessToken(c.token);
    struct Forget {
        ~Forget() { mail::delete_password(mail::gmail::TOKEN_SECRET_ACCOUNT); }
    } forget;

    const QByteArray contract = test::makeTextPdf("Contrat signe", 1);
    const QByteArray tnef = winmail(contract);
    google.addMessage(test::FakeGoogle::message(
        "g1", {{"Subject", "Contrat"}, {"From", "Jean Dupont <jean@dupont.test>"}},
        test::FakeGoogle::multipart("multipart/mixed", {test::FakeGoogle::attachmentPart("application/ms-tnef", "winmail.dat", "tnef-1",
                                                                                        tnef.size())})));
    google.addAttachment("g1", "tnef-1", tnef);
    core::_save_user_config(QJsonObject{{"mail_provider", "gmail"}, {"dossier_racine_pj", root()}});

    const QJsonArray atts = attachmentsOf(listed(), "g1");
    ASSERT_EQ(atts.size(), 2);
    EXPECT_EQ(atts[0].toObject().value("filename").toString(), kContract);
    EXPECT_EQ(atts[0].toObject().value("mimeType").toString(), "application/pdf");
    EXPECT_EQ(atts[0].toObject().value("size").toInt(), contract.size());

    expectFiledWhole(cli({"file", "g1", "--client", "DUPONT", "--case", "Bail", "--no-ocr"}), tnef, contract, false);
}

}  // namespace
