// The light start of brievon-cli: --version, --help and mails map no image, PDF or OCR
// library (read from the process's maps at its exit), while the document commands, handed
// to the document program, do; a page of mails is listed without reading the attachments.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>
#include <gtest/gtest.h>

#include "core/config.h"
#include "mail/secrets_store.h"
#include "support/dovecot.h"
#include "support/fixtures.h"
#include "support/mapped_files.h"

using namespace brv;

namespace {

// The document libraries and those only they bring in.
const QStringList kDocumentLibraries{"libvips",  "libheif",  "libde265", "libpoppler", "libtesseract", "liblept",
                                     "libqpdf",  "libhpdf",  "libzip",   "libjpeg",    "libtiff",      "libwebp",
                                     "libopenjp2", "liblcms2", "libcairo", "libgsf",   "libarchive",   "libcurl"};

class CliLightStartTest : public test::PrivateHomeTest {};

QByteArray mailWithPdf(int i, const QByteArray& pdf)
{
    QByteArray b64 = pdf.toBase64(), wrapped;
    for (qsizetype k = 0; k < b64.size(); k += 76)
        wrapped += b64.mid(k, 76) + "\r\n";
    return "From: Cabinet <c@example.test>\r\nSubject: Piece " + QByteArray::number(i) +
           "\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\n"
           "Content-Type: text/plain; charset=utf-8\r\n\r\nCorps\r\n--b\r\nContent-Type: application/pdf\r\n"
           "Content-Disposition: attachment; filename=\"p" + QByteArray::number(i) + ".pdf\"\r\n"
           "Content-Transfer-Encoding: base64\r\n\r\n" + wrapped + "--b--\r\n";
}

}  // namespace

TEST_F(CliLightStartTest, HelpVersionAndMailsMapNoDocumentLibrary)
{
    for (const QStringList& args : {QStringList{"--version"}, QStringList{"--help"}, QStringList{"mails", "--help"},
                                    QStringList{"ocr", "--help"}}) {
        const test::MappedRun r = test::runAndMap(QStringLiteral(BRIEVON_CLI_PATH), args);
        EXPECT_EQ(r.exitCode, 0) << args.join(' ').toStdString() << r.err.toStdString();
        EXPECT_GT(r.files.size(), 5) << "maps not read";
        EXPECT_EQ(r.mappedLibraries(kDocumentLibraries), QStringList()) << args.join(' ').toStdString();
    }

    QString why;
    if (!test::Dovecot::available(&why))
        GTEST_SKIP() << why.toStdString();
    test::DovecotOptions o;
    o.user = QStringLiteral("light-%1@example.test").arg(QUuid::createUuid().toString(QUuid::Id128).left(10));
    QByteArray pdf("%PDF-1.4\n");
    pdf += QByteArray(300000, 'x') + "\n%%EOF\n";
    o.messages = {{QStringLiteral("1.eml"), mailWithPdf(1, pdf)}, {QStringLiteral("2.eml"), mailWithPdf(2, pdf)}};
    test::Dovecot d(o);
    ASSERT_TRUE(d.ok()) << d.error().toStdString();
    core::_save_user_config(QJsonObject{{"mail_provider", "imap"},
                                        {"imap_host", "127.0.0.1"},
                                        {"imap_port", d.port()},
                                        {"imap_ssl", false},
                                        {"imap_user", o.user}});
    mail::set_password(o.user, o.password);
    const test::MappedRun mails = test::runAndMap(QStringLiteral(BRIEVON_CLI_PATH), {"mails", "--max", "5"});
    mail::delete_password(o.user);
    ASSERT_EQ(mails.exitCode, 0) << mails.err.toStdString();
    EXPECT_EQ(mails.mappedLibraries(kDocumentLibraries), QStringList());
    const QJsonArray list = QJsonDocument::fromJson(mails.out).object().value("mails").toArray();
    ASSERT_EQ(list.size(), 2) << mails.out.toStdString();
    for (const auto& m : list) {
        const QJsonObject att = m.toObject().value("attachments").toArray().at(0).toObject();
        EXPECT_EQ(att.value("size").toInt(), pdf.size());
        EXPECT_TRUE(att.value("sha256").isNull());
    }

    // A document command runs in the document program, which has them.
    const QString note = writeFile(tmp() + "/note.txt", "Bonjour");
    const test::MappedRun topdf = test::runAndMap(QStringLiteral(BRIEVON_CLI_PATH), {"topdf", note});
    EXPECT_EQ(topdf.exitCode, 0) << topdf.err.toStdString();
    EXPECT_TRUE(topdf.mappedLibraries({"libvips"}).size() > 0) << topdf.files.join('\n').toStdString();
}
