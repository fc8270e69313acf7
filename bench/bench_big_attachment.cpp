// Time and peak memory to read and file one mail with one very large attachment, read
// from a private Dovecot over plain IMAP. Run as root inside the test services:
//   scripts/with-test-services build-x/bench/bench_big_attachment [megabytes]
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <cstdio>

#include "core/app_state.h"
#include "core/config.h"
#include "core/dialogs.h"
#include "engines/tool_settings.h"
#include "filing/attachment_selection_dialog.h"
#include "filing/classification_dialog.h"
#include "filing/ranger_pj.h"
#include "mail/mail_backend.h"
#include "mail/mail_library.h"
#include "mail/secrets_store.h"
#include "support/dovecot.h"

#include "bench_memory.h"

using namespace brv;

namespace {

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
            c->chooseDossier(QStringLiteral("Gros"));
            c->confirm();
            return c->result();
        }
        return QDialog::Rejected;
    }
    bool openUrl(const QUrl&) override { return false; }
    bool openFileWithDefaultApp(const QString&) override { return false; }
};

QByteArray message(qint64 bytes)
{
    QByteArray data(bytes, Qt::Uninitialized);
    QRandomGenerator rng(7);
    rng.fillRange(reinterpret_cast<quint32*>(data.data()), bytes / 4);
    QByteArray m = "From: Bench Client <bench@client.test>\r\nTo: cabinet@example.test\r\nSubject: Gros fichier\r\n"
                   "Date: Mon, 14 Dec 2026 10:00:00 +0100\r\nMessage-ID: <big@example.test>\r\nMIME-Version: 1.0\r\n"
                   "Content-Type: multipart/mixed; boundary=\"BND\"\r\n\r\n--BND\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n"
                   "Voici l'archive.\r\n--BND\r\nContent-Type: application/octet-stream; name=\"archive.bin\"\r\n"
                   "Content-Disposition: attachment; filename=\"archive.bin\"\r\nContent-Transfer-Encoding: base64\r\n\r\n";
    const QByteArray b64 = data.toBase64();
    m.reserve(m.size() + b64.size() * 78 / 76 + 32);
    for (qsizetype i = 0; i < b64.size(); i += 76)
        m += b64.mid(i, 76) + "\r\n";
    return m + "--BND--\r\n";
}

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    engines::init_image_library(argv[0]);
    mail::init_mail_library();
    const qint64 mb = argc > 1 ? std::max(1, atoi(argv[1])) : 200;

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
    o.plainPort = 0;
    o.tlsPort = -1;
    o.messages = {{"1.eml", message(mb * 1024 * 1024)}};
    test::Dovecot server(o);
    if (!server.ok()) {
        std::fprintf(stderr, "Dovecot: %s\n", qPrintable(server.error()));
        return 1;
    }
    o.messages.clear();
    o.messages.shrink_to_fit();
    bench::resetPeakRss();
    const long baseRss = long(bench::statusMb("VmHWM:"));
    const QString root = home.filePath("Cabinet");
    QDir().mkpath(root + "/BENCH/Gros");
    QJsonObject c;
    c["mail_provider"] = "imap";
    c["imap_host"] = "127.0.0.1";
    c["imap_port"] = server.port();
    c["imap_ssl"] = false;
    c["imap_user"] = server.user();
    c["dossier_racine_pj"] = root;
    core::_save_user_config(c);
    core::appState().MAIL_PROVIDER = "imap";
    core::appState().dossier_racine_pj = root;
    mail::set_password(server.user(), server.password());

    BenchDialogs dialogs;
    core::setDialogs(&dialogs);
    QElapsedTimer t;
    t.start();
    const auto page = mail::get_last_emails(20);
    const qint64 read = t.elapsed();
    const long readRss = long(bench::statusMb("VmHWM:"));
    bench::resetPeakRss();
    if (page.mails.size() == 1 && page.mails.front().too_large > 0) {
        // Above the client's limit: listed from its header, nothing to file.
        std::printf("attachment_mb  read_ms  rss_mb_before  peak_read  message_bytes\n");
        std::printf("%13lld  %7lld  %13ld  %9ld  %13lld\n", (long long)mb, (long long)read, baseRss, readRss,
                    (long long)page.mails.front().too_large);
        std::printf("listed from its header: %s\n", qPrintable(page.mails.front().body));
        mail::delete_password(server.user());
        return 0;
    }
    if (page.mails.size() != 1 || page.mails.front().attachments.size() != 1) {
        std::fprintf(stderr, "unexpected mail\n");
        return 1;
    }
    filing::RangerPjInput in;
    in.currentMail = page.mails.front();
    in.position = 0;
    t.restart();
    filing::ranger_pieces_jointes(in);
    const qint64 filing = t.elapsed();
    const QFileInfo copy(root + "/BENCH/Gros/ORIG/archive.bin");
    std::printf("attachment_mb  read_ms  filing_ms  rss_mb_before  peak_read  peak_filing  copied_mb\n");
    std::printf("%13lld  %7lld  %9lld  %13ld  %9ld  %11ld  %9lld\n", (long long)mb, (long long)read, (long long)filing, baseRss,
                readRss, long(bench::statusMb("VmHWM:")), (long long)(copy.size() / (1024 * 1024)));
    std::printf("boxes: %s\n", qPrintable(dialogs.boxes.join(" | ")));
    core::setDialogs(nullptr);
    mail::delete_password(server.user());
    return 0;
}
