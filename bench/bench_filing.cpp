// Time to file one mail with five attachments (a PDF, two DOCX, two JPEG) read from a
// private Dovecot: download (IMAP fetch of the mail with its parts), LibreOffice, rest.
// Run as root inside the test services:
//   scripts/with-test-services build-x/bench/bench_filing [rounds]
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QPushButton>
#include <QTemporaryDir>
#include <cstdio>
#include <vips/vips8>
#include <zip.h>

#include "core/app_state.h"
#include "core/config.h"
#include "core/dialogs.h"
#include "engines/tool_settings.h"
#include "filing/attachment_selection_dialog.h"
#include "filing/classification_dialog.h"
#include "engines/office_convert.h"
#include "filing/ranger_pj.h"
#include "mail/mail_backend.h"
#include "mail/mail_library.h"
#include "mail/secrets_store.h"
#include "support/dovecot.h"
#include "support/pdf_fixtures.h"

using namespace brv;

namespace {

QString g_case;

// Answers the two windows of a filing: everything ticked, client BENCH and the round's case.
class BenchDialogs : public core::Dialogs {
public:
    QStringList boxes;
    void info(QWidget*, const QString& t, const QString& x) override { boxes << t + ": " + x; }
    void warning(QWidget*, const QString& t, const QString& x) override { boxes << t + ": " + x; }
    void error(QWidget*, const QString& t, const QString& x) override { boxes << t + ": " + x; }
    bool askOkCancel(QWidget*, const QString&, const QString&) override { return true; }
    bool askYesNo(QWidget*, const QString&, const QString&) override { return true; }
    std::optional<QString> askText(QWidget*, const QString&, const QString&, const QString& i) override { return i; }
    QString chooseFile(QWidget*, const QString&, const QString&, const QString&) override { return {}; }
    QStringList chooseFiles(QWidget*, const QString&, const QString&, const QString&) override { return {}; }
    QString chooseFolder(QWidget*, const QString&, const QString&) override { return {}; }
    QString saveFile(QWidget*, const QString&, const QString&, const QString&) override { return {}; }
    int exec(QDialog* d) override
    {
        if (auto* s = qobject_cast<filing::AttachmentSelectionDialog*>(d)) {
            s->tickAll(true);
            return QDialog::Accepted;
        }
        if (auto* c = qobject_cast<filing::ClassificationDialog*>(d)) {
            c->chooseClient(QStringLiteral("BENCH"));
            c->chooseDossier(g_case);
            c->confirm();
            return c->result();
        }
        return QDialog::Rejected;
    }
    bool openUrl(const QUrl&) override { return false; }
    bool openFileWithDefaultApp(const QString&) override { return false; }
};

QByteArray zipBytes(const std::vector<std::pair<const char*, QByteArray>>& entries)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("z.zip");
    int err = 0;
    zip_t* z = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    std::vector<QByteArray> keep;
    keep.reserve(entries.size());
    for (const auto& [name, content] : entries) {
        keep.push_back(content);
        zip_file_add(z, name, zip_source_buffer(z, keep.back().constData(), keep.back().size(), 0), ZIP_FL_ENC_UTF_8);
    }
    zip_close(z);
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

QByteArray docx(const QString& text)
{
    QByteArray paras;
    for (int i = 0; i < 40; ++i)
        paras += "<w:p><w:r><w:t>" + text.toUtf8() + " - paragraphe " + QByteArray::number(i) + "</w:t></w:r></w:p>";
    return zipBytes({{"[Content_Types].xml",
                      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
                      "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
                      "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
                      "<Override PartName=\"/word/document.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/></Types>"},
                     {"_rels/.rels",
                      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                      "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" Target=\"word/document.xml\"/></Relationships>"},
                     {"word/document.xml",
                      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>" +
                          paras + "</w:body></w:document>"}});
}

// A photo-sized JPEG (3000 x 2000, noise so that it does not compress to nothing).
QByteArray photo(int orientation)
{
    vips::VImage img = vips::VImage::gaussnoise(3000, 2000).cast(VIPS_FORMAT_UCHAR);
    img = img.bandjoin({img, img}).copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    img.set("orientation", orientation);
    VipsBlob* blob = img.jpegsave_buffer(vips::VImage::option()->set("Q", 85));
    size_t len = 0;
    const char* d = static_cast<const char*>(vips_blob_get(blob, &len));
    QByteArray out(d, qsizetype(len));
    vips_area_unref(VIPS_AREA(blob));
    return out;
}

QByteArray message()
{
    struct Part { const char* name; const char* type; QByteArray bytes; };
    const std::vector<Part> parts{
        {"jugement.pdf", "application/pdf", test::makeTextPdf("Jugement", 10)},
        {"conclusions.docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document", docx("Conclusions")},
        {"bordereau.docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document", docx("Bordereau")},
        {"photo1.jpg", "image/jpeg", photo(1)},
        {"photo2.jpg", "image/jpeg", photo(6)},
    };
    QByteArray m = "From: Bench Client <bench@client.test>\r\nTo: cabinet@example.test\r\nSubject: Pieces\r\n"
                   "Date: Mon, 14 Dec 2026 10:00:00 +0100\r\nMessage-ID: <bench@example.test>\r\nMIME-Version: 1.0\r\n"
                   "Content-Type: multipart/mixed; boundary=\"BND\"\r\n\r\n--BND\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n"
                   "Veuillez trouver les pieces.\r\n";
    for (const Part& p : parts) {
        m += QByteArray("--BND\r\nContent-Type: ") + p.type + "; name=\"" + p.name + "\"\r\nContent-Disposition: attachment; filename=\"" +
             p.name + "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n";
        const QByteArray b64 = p.bytes.toBase64();
        for (int i = 0; i < b64.size(); i += 76)
            m += b64.mid(i, 76) + "\r\n";
    }
    return m + "--BND--\r\n";
}

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    engines::init_image_library(argv[0]);
    mail::init_mail_library();
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 3;

    QTemporaryDir home;
    const QString support = home.filePath("support");
    QDir().mkpath(support + "/config");
    qputenv("BRIEVON_BASE", support.toUtf8());
    qputenv("BRIEVON_CONFIG", (support + "/config").toUtf8());
    qputenv("TMPDIR", home.path().toUtf8());

    QString why;
    if (!test::Dovecot::available(&why)) {
        std::fprintf(stderr, "Dovecot not available: %s\n", qPrintable(why));
        return 1;
    }
    test::DovecotOptions o;
    o.messages = {{"1.eml", message()}};
    test::Dovecot server(o);
    if (!server.ok()) {
        std::fprintf(stderr, "Dovecot: %s\n", qPrintable(server.error()));
        return 1;
    }
    const QString root = home.filePath("Cabinet");
    QDir().mkpath(root + "/BENCH");
    QJsonObject c;
    c["mail_provider"] = "imap";
    c["imap_host"] = "127.0.0.1";
    c["imap_port"] = server.port();
    c["imap_ssl"] = false;
    c["imap_user"] = server.user();
    c["dossier_racine_pj"] = root;
    c["libreoffice_ok"] = true;
    c["libreoffice_path"] = "/usr/bin/soffice";
    core::_save_user_config(c);
    core::appState().MAIL_PROVIDER = "imap";
    core::appState().dossier_racine_pj = root;
    mail::set_password(server.user(), server.password());

    BenchDialogs dialogs;
    core::setDialogs(&dialogs);
    std::printf("round  download_ms  libreoffice_ms  rest_ms  total_ms\n");
    for (int r = 1; r <= rounds; ++r) {
        g_case = QStringLiteral("Dossier%1").arg(r);
        QDir().mkpath(root + "/BENCH/" + g_case);
        QElapsedTimer t;
        t.start();
        const auto page = mail::get_last_emails(1);
        const qint64 download = t.elapsed();
        if (page.mails.empty() || page.mails.front().attachments.size() != 5) {
            std::fprintf(stderr, "unexpected mail\n");
            return 1;
        }
        filing::RangerPjInput in;
        in.currentMail = page.mails.front();
        in.position = 0;
        const qint64 officeBefore = engines::officeTimeSpentMs();
        dialogs.boxes.clear();
        t.restart();
        filing::ranger_pieces_jointes(in);
        const qint64 filing = t.elapsed();
        const qint64 office = engines::officeTimeSpentMs() - officeBefore;
        std::printf("%5d  %11lld  %14lld  %7lld  %8lld\n", r, (long long)download, (long long)office,
                    (long long)(filing - office), (long long)(download + filing));
        if (dialogs.boxes.size() != 1 || !dialogs.boxes.front().contains("PDF générés : 5")) {
            std::fprintf(stderr, "unexpected result: %s\n", qPrintable(dialogs.boxes.join(" | ")));
            return 1;
        }
    }
    core::setDialogs(nullptr);
    mail::delete_password(server.user());
    return 0;
}
