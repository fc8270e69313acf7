// Reading a page of 20 mails, each with a 1 MB attachment, from a private Dovecot:
// median wall time of `brievon-cli mails --max 20` (provider "imap", plain IMAP on a free
// port, password in the keychain of the test services) beside a baseline that fetches the
// same 20 messages in one plain IMAP session from a short Python script.
//   scripts/with-test-services <build>/bench/bench_mails [rounds]
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QUuid>

#include <algorithm>
#include <cstdio>

#include "app_mail/core/json_text.h"
#include "mail/mail_library.h"
#include "mail/secrets_store.h"
#include "support/dovecot.h"

using namespace brv;

namespace {

QByteArray messageWithAttachment(int i)
{
    QByteArray payload(1024 * 1024, Qt::Uninitialized);
    QRandomGenerator rng{quint32(i)};
    for (qsizetype k = 0; k < payload.size(); k += 4) {
        const quint32 v = rng.generate();
        memcpy(payload.data() + k, &v, 4);
    }
    QByteArray b64 = payload.toBase64();
    QByteArray wrapped;
    for (qsizetype k = 0; k < b64.size(); k += 76)
        wrapped += b64.mid(k, 76) + "\r\n";
    return QStringLiteral("From: Bench %1 <bench%1@example.test>\r\nTo: alice@example.test\r\n"
                          "Subject: Pièce %1\r\nDate: Mon, 1 Jun 2026 10:%2:00 +0200\r\nMIME-Version: 1.0\r\n"
                          "Content-Type: multipart/mixed; boundary=\"bb\"\r\n\r\n"
                          "--bb\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nCorps %1\r\n"
                          "--bb\r\nContent-Type: application/octet-stream\r\n"
                          "Content-Disposition: attachment; filename=\"donnees_%1.bin\"\r\n"
                          "Content-Transfer-Encoding: base64\r\n\r\n")
               .arg(i)
               .arg(i % 60, 2, 10, QLatin1Char('0'))
               .toUtf8()
           + wrapped + "--bb--\r\n";
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : (v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2);
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    mail::init_mail_library();
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 7;
    QString why;
    if (!test::Dovecot::available(&why)) {
        fprintf(stderr, "%s\n", qPrintable(why));
        return 2;
    }
    test::DovecotOptions o;
    o.user = QStringLiteral("bench-%1@example.test").arg(QUuid::createUuid().toString(QUuid::Id128).left(8));
    for (int i = 1; i <= 20; ++i)
        o.messages.emplace_back(QStringLiteral("%1.eml").arg(i, 3, 10, QLatin1Char('0')), messageWithAttachment(i));
    test::Dovecot d(o);
    if (!d.ok()) {
        fprintf(stderr, "%s\n", qPrintable(d.error()));
        return 2;
    }
    QTemporaryDir base;
    QDir().mkpath(base.filePath(QStringLiteral("config")));
    QJsonObject cfg{{"mail_provider", "imap"}, {"imap_host", "127.0.0.1"}, {"imap_port", d.port()},
                    {"imap_ssl", false}, {"imap_user", o.user}};
    QFile cf(base.filePath(QStringLiteral("config/user_config.json")));
    cf.open(QIODevice::WriteOnly);
    cf.write(core::toJsonText(cfg));
    cf.close();
    mail::set_password(o.user, o.password);

    const QString cli = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../brievon-cli"));
    const QString script = QStringLiteral(BRIEVON_SOURCE_DIR "/bench/mails_baseline.py");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("BRIEVON_BASE"), base.path());
    env.insert(QStringLiteral("BRIEVON_CONFIG"), base.filePath(QStringLiteral("config")));

    std::vector<double> cliMs, baseMs;
    for (int r = 0; r < rounds; ++r) {
        QProcess p;
        p.setProcessEnvironment(env);
        QElapsedTimer t;
        t.start();
        p.start(cli, {QStringLiteral("mails"), QStringLiteral("--max"), QStringLiteral("20")});
        p.waitForFinished(120000);
        cliMs.push_back(double(t.nsecsElapsed()) / 1e6);
        const QByteArray out = p.readAllStandardOutput();
        const QJsonArray mails = QJsonDocument::fromJson(out).object().value(QStringLiteral("mails")).toArray();
        bool good = p.exitCode() == 0 && mails.size() == 20;
        for (const auto& m : mails)
            good = good && m.toObject().value(QStringLiteral("attachments")).toArray().at(0).toObject().value(QStringLiteral("size")).toInt() == 1024 * 1024;
        if (!good) {
            fprintf(stderr, "brievon-cli failed: %s\n", p.readAllStandardError().constData());
            return 1;
        }

        QProcess py;
        t.restart();
        py.start(QStringLiteral("python3"), {script, QStringLiteral("127.0.0.1"), QString::number(d.port()), o.user,
                                             QStringLiteral("20")});
        py.write(o.password.toUtf8() + "\n");
        py.closeWriteChannel();
        py.waitForFinished(120000);
        baseMs.push_back(double(t.nsecsElapsed()) / 1e6);
        if (py.exitCode() != 0 || !py.readAllStandardOutput().startsWith("20 ")) {
            fprintf(stderr, "baseline failed: %s\n", py.readAllStandardError().constData());
            return 1;
        }
        printf("round %d: brievon-cli %.0f ms, baseline %.0f ms\n", r + 1, cliMs.back(), baseMs.back());
    }
    mail::delete_password(o.user);
    const double mc = median(cliMs), mb = median(baseMs);
    printf("median brievon-cli mails: %.0f ms\nmedian baseline (python imaplib): %.0f ms\nratio: %.2f\n", mc, mb,
           mb > 0 ? mc / mb : 0.0);
    printf("seen flags set: %s\n", d.anySeen() ? "YES" : "no");
    return 0;
}
