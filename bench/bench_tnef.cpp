// Time and peak memory to build the record of one mail whose file comes inside Outlook's
// winmail.dat, beside the same file attached directly, and for the worst attached-message
// nesting the reader accepts around it. No server: the record builder of the IMAP readers
// runs on the raw message.
//   <build>/bench/bench_tnef [megabytes]
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <cstdio>

#include "mail/mail_library.h"
#include "mail/mime/mime_record.h"
#include "support/tnef_writer.h"

#include "bench_memory.h"

using namespace brv;
using test::TnefProps;
using test::TnefWriter;

namespace {

QByteArray rawMail(const QByteArray& part, const char* type, const char* name)
{
    QByteArray m = "From: Bench <bench@client.test>\r\nSubject: Contrat\r\nMIME-Version: 1.0\r\n"
                   "Content-Type: multipart/mixed; boundary=\"BND\"\r\n\r\n--BND\r\nContent-Type: " +
                   QByteArray(type) + "; name=\"" + name + "\"\r\nContent-Disposition: attachment; filename=\"" + name +
                   "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n";
    const QByteArray b64 = part.toBase64();
    m.reserve(m.size() + b64.size() * 78 / 76 + 32);
    for (qsizetype i = 0; i < b64.size(); i += 76)
        m += b64.mid(i, 76) + "\r\n";
    return m + "--BND--\r\n";
}

void run(const char* what, const QByteArray& raw, size_t expectedFiles)
{
    bench::resetPeakRss();
    const double before = bench::statusMb("VmRSS:");
    QElapsedTimer clock;
    clock.start();
    const mail::MailRecord r = mail::mime::message_to_record(QStringLiteral("1"), raw);
    const qint64 ms = clock.elapsed();
    std::printf("| %s | %.1f | %lld | %.0f | %.0f | %zu%s |\n", what, double(raw.size()) / (1 << 20), static_cast<long long>(ms),
                before, bench::statusMb("VmHWM:"), r.attachments.size(), r.attachments.size() == expectedFiles ? "" : " (!)");
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    mail::init_mail_library();
    const qint64 mb = argc > 1 ? QByteArray(argv[1]).toLongLong() : 50;
    QByteArray file(mb << 20, Qt::Uninitialized);
    QRandomGenerator rng(7);
    rng.fillRange(reinterpret_cast<quint32*>(file.data()), file.size() / 4);
    file.replace(0, 5, "%PDF-");

    const QByteArray tnef =
        TnefWriter().attachment("CONTRA~1.PDF", file, TnefProps().unicode(TnefProps::PR_ATTACH_LONG_FILENAME, "contrat.pdf")).bytes();
    QByteArray nested = tnef;
    for (int i = 0; i < 100; ++i)
        nested = TnefWriter().attachmentProps("niveau", TnefProps().object(TnefProps::PR_ATTACH_DATA, TnefProps::iidMessage(), nested)).bytes();

    std::printf("| mail | raw MiB | record ms | RSS before MiB | peak MiB | attachments |\n|---|---|---|---|---|---|\n");
    run("file attached directly", rawMail(file, "application/pdf", "contrat.pdf"), 1);
    run("file inside winmail.dat", rawMail(tnef, "application/ms-tnef", "winmail.dat"), 1);
    run("inside 100 attached messages", rawMail(nested, "application/ms-tnef", "winmail.dat"), 1);
    return 0;
}
