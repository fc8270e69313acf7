// Reading a page of mails from a private Dovecot as a user runs `brievon-cli mails` (no
// OpenMP or test-only variables for our side), side by side with a baseline that fetches the
// same messages in one plain IMAP session from Debian's Python (imaplib), round by round:
//   - "large": 20 mails, each with a 1.1 MB PDF (base64 on the wire);
//   - "light": 20 mails of text (HTML alternative), one in four with a 40 kB PDF;
//   - `brievon-cli --version` alone (no baseline).
// Wall, user and system time of each whole process (wait4).
//   scripts/with-test-services <build>/bench/bench_mails [rounds]
// BENCH_MAILS_CLI=<path> measures that brievon-cli instead (an earlier version: the digests
// are not checked and the --sha256 row is left out).
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QUuid>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "core/json_text.h"
#include "mail/mail_library.h"
#include "mail/secrets_store.h"
#include "support/dovecot.h"

using namespace brv;

namespace {

QByteArray randomBytes(qsizetype size, quint32 seed)
{
    QByteArray b(size, Qt::Uninitialized);
    QRandomGenerator rng{seed};
    for (qsizetype k = 0; k + 4 <= b.size(); k += 4) {
        const quint32 v = rng.generate();
        memcpy(b.data() + k, &v, 4);
    }
    return b;
}

// A PDF of about the given size: one page whose content is a compressed-looking stream.
QByteArray pdfOfSize(qsizetype size, quint32 seed)
{
    const QByteArray stream = randomBytes(size - 400, seed);
    return "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n1 0 obj <</Type/Catalog/Pages 2 0 R>> endobj\n"
           "2 0 obj <</Type/Pages/Kids[3 0 R]/Count 1>> endobj\n"
           "3 0 obj <</Type/Page/Parent 2 0 R/MediaBox[0 0 595 842]/Contents 4 0 R>> endobj\n"
           "4 0 obj <</Length " + QByteArray::number(stream.size()) + "/Filter/FlateDecode>> stream\n" + stream +
           "\nendstream endobj\ntrailer <</Root 1 0 R>>\n%%EOF\n";
}

QByteArray base64Lines(const QByteArray& data)
{
    const QByteArray b64 = data.toBase64();
    QByteArray out;
    for (qsizetype k = 0; k < b64.size(); k += 76)
        out += b64.mid(k, 76) + "\r\n";
    return out;
}

QByteArray headers(int i, const QByteArray& contentType)
{
    return QStringLiteral("From: Maître Dupont %1 <dupont%1@example.test>\r\nTo: cabinet@example.test\r\n"
                          "Subject: =?utf-8?q?Pi=C3=A8ces_du_dossier_%1?=\r\nDate: Mon, 1 Jun 2026 10:%2:00 +0200\r\n"
                          "Message-ID: <bench-%1@example.test>\r\nMIME-Version: 1.0\r\nContent-Type: ")
               .arg(i)
               .arg(i % 60, 2, 10, QLatin1Char('0'))
               .toUtf8() +
           contentType + "\r\n\r\n";
}

QByteArray largeMail(int i, const QByteArray& pdf)
{
    return headers(i, "multipart/mixed; boundary=\"bb\"") +
           "--bb\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nVeuillez trouver ci-joint les pièces.\r\n"
           "--bb\r\nContent-Type: application/pdf; name=\"conclusions_" + QByteArray::number(i) + ".pdf\"\r\n"
           "Content-Disposition: attachment; filename=\"conclusions_" + QByteArray::number(i) + ".pdf\"\r\n"
           "Content-Transfer-Encoding: base64\r\n\r\n" + base64Lines(pdf) + "--bb--\r\n";
}

QByteArray lightMail(int i, const QByteArray& smallPdf)
{
    QByteArray text;
    for (int k = 0; k < 12; ++k)
        text += "Maître, je vous prie de trouver ici les éléments du dossier, l'audience étant fixée au 12 juin.\r\n";
    const QByteArray alternative = "--alt\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n" +
                                   text + "--alt\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<html><body><p>" + text +
                                   "</p></body></html>\r\n--alt--\r\n";
    if (i % 4 != 0)
        return headers(i, "multipart/alternative; boundary=\"alt\"") + alternative;
    return headers(i, "multipart/mixed; boundary=\"bb\"") + "--bb\r\nContent-Type: multipart/alternative; boundary=\"alt\"\r\n\r\n" +
           alternative + "--bb\r\nContent-Type: application/pdf\r\nContent-Disposition: attachment; filename=\"note.pdf\"\r\n"
           "Content-Transfer-Encoding: base64\r\n\r\n" + base64Lines(smallPdf) + "--bb--\r\n";
}

struct Run {
    double wall = 0, user = 0, sys = 0;  // milliseconds
    long faults = 0;                     // minor page faults
    int code = -1;
    QByteArray out, err;
};

double ms(const timeval& t) { return double(t.tv_sec) * 1e3 + double(t.tv_usec) / 1e3; }

// One whole process: argv with env, input on its stdin; its times from wait4.
Run spawn(const QStringList& args, const QStringList& env, const QByteArray& input)
{
    std::vector<QByteArray> a8, e8;
    for (const QString& a : args)
        a8.push_back(a.toLocal8Bit());
    for (const QString& e : env)
        e8.push_back(e.toLocal8Bit());
    std::vector<char*> argv, envp;
    for (auto& a : a8)
        argv.push_back(a.data());
    for (auto& e : e8)
        envp.push_back(e.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    int in[2], out[2], err[2];
    if (pipe(in) || pipe(out) || pipe(err))
        return {};
    timespec t0, t1;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
            close(fd);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    if (!input.isEmpty() && write(in[1], input.constData(), size_t(input.size())) < 0)
        perror("write");
    close(in[1]);
    Run r;
    char buf[65536];
    for (int fd : {out[0], err[0]}) {
        for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
            (fd == out[0] ? r.out : r.err).append(buf, n);
        close(fd);
    }
    int status = 0;
    rusage ru{};
    wait4(pid, &status, 0, &ru);
    clock_gettime(CLOCK_MONOTONIC, &t1);
    r.wall = double(t1.tv_sec - t0.tv_sec) * 1e3 + double(t1.tv_nsec - t0.tv_nsec) / 1e6;
    r.user = ms(ru.ru_utime);
    r.sys = ms(ru.ru_stime);
    r.faults = ru.ru_minflt;
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : (v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2);
}

struct Series {
    std::vector<double> wall, user, sys;
    void add(const Run& r)
    {
        wall.push_back(r.wall);
        user.push_back(r.user);
        sys.push_back(r.sys);
    }
};

struct Mailbox {
    std::unique_ptr<test::Dovecot> server;
    QTemporaryDir base;
    QString user;
    QStringList env;  // ours
};

bool startMailbox(Mailbox& m, const std::vector<std::pair<QString, QByteArray>>& messages, const QStringList& userEnv)
{
    test::DovecotOptions o;
    o.user = QStringLiteral("bench-%1@example.test").arg(QUuid::createUuid().toString(QUuid::Id128).left(8));
    o.messages = messages;
    m.server = std::make_unique<test::Dovecot>(o);
    if (!m.server->ok()) {
        fprintf(stderr, "%s\n", qPrintable(m.server->error()));
        return false;
    }
    m.user = o.user;
    QDir().mkpath(m.base.filePath(QStringLiteral("config")));
    QFile cf(m.base.filePath(QStringLiteral("config/user_config.json")));
    cf.open(QIODevice::WriteOnly);
    cf.write(core::toJsonText(QJsonObject{{"mail_provider", "imap"}, {"imap_host", "127.0.0.1"},
                                          {"imap_port", m.server->port()}, {"imap_ssl", false}, {"imap_user", o.user}}));
    cf.close();
    mail::set_password(o.user, o.password);
    m.env = userEnv;
    m.env << QStringLiteral("BRIEVON_BASE=") + m.base.path()
          << QStringLiteral("BRIEVON_CONFIG=") + m.base.filePath(QStringLiteral("config"));
    return true;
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
    // As an installed user runs it: no OpenMP setting, no offscreen platform, no test variables.
    QStringList userEnv;
    for (const QString& kv : QProcessEnvironment::systemEnvironment().toStringList())
        if (!kv.startsWith(QLatin1String("OMP_")) && !kv.startsWith(QLatin1String("QT_QPA_PLATFORM=")) &&
            !kv.startsWith(QLatin1String("BRIEVON_")) && !kv.startsWith(QLatin1String("TAVEL_")))
            userEnv << kv;

    const QByteArray bigPdf = pdfOfSize(1100 * 1000, 1), smallPdf = pdfOfSize(40 * 1000, 2);
    std::vector<std::pair<QString, QByteArray>> large, light;
    for (int i = 1; i <= 20; ++i) {
        large.emplace_back(QStringLiteral("%1.eml").arg(i, 3, 10, QLatin1Char('0')), largeMail(i, pdfOfSize(1100 * 1000, quint32(i))));
        light.emplace_back(QStringLiteral("%1.eml").arg(i, 3, 10, QLatin1Char('0')), lightMail(i, smallPdf));
    }
    Mailbox mbLarge, mbLight;
    if (!startMailbox(mbLarge, large, userEnv) || !startMailbox(mbLight, light, userEnv))
        return 2;

    const QString other = qEnvironmentVariable("BENCH_MAILS_CLI");
    const QString cli = other.isEmpty()
                            ? QDir::cleanPath(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../brievon-cli")))
                            : other;
    const QString script = QStringLiteral(BRIEVON_SOURCE_DIR "/bench/mails_baseline.py");
    const QString python = QFileInfo::exists(QStringLiteral("/usr/bin/python3")) ? QStringLiteral("/usr/bin/python3")
                                                                                 : QStringLiteral("python3");

    struct Case {
        const char* name;
        Mailbox* mailbox;
        QStringList extra;
        qint64 attachmentSize;  // of every mail that has one; 0: not checked
    };
    std::vector<Case> cases{{"large", &mbLarge, {}, bigPdf.size()},
                            {"large --sha256", &mbLarge, {QStringLiteral("--sha256")}, bigPdf.size()},
                            {"light", &mbLight, {}, smallPdf.size()}};
    if (!other.isEmpty())
        cases.erase(cases.begin() + 1);
    std::vector<Series> ours(cases.size()), baseline(cases.size());
    std::vector<std::vector<double>> ratios(cases.size());
    Series version;
    for (int r = 0; r < rounds; ++r) {
        for (size_t c = 0; c < cases.size(); ++c) {
            const Case& k = cases[c];
            const Run a = spawn(QStringList{cli, QStringLiteral("mails"), QStringLiteral("--max"), QStringLiteral("20")} + k.extra,
                                k.mailbox->env, {});
            const QJsonArray mails = QJsonDocument::fromJson(a.out).object().value(QStringLiteral("mails")).toArray();
            bool good = a.code == 0 && mails.size() == 20;
            for (const auto& m : mails) {
                const QJsonArray atts = m.toObject().value(QStringLiteral("attachments")).toArray();
                for (const auto& at : atts) {
                    const QJsonObject o = at.toObject();
                    good = good && o.value(QStringLiteral("size")).toInteger() == k.attachmentSize &&
                           (!other.isEmpty() || o.value(QStringLiteral("sha256")).isNull() == k.extra.isEmpty());
                }
            }
            if (!good) {
                fprintf(stderr, "brievon-cli mails (%s) failed: %s\n", k.name, a.err.constData());
                return 1;
            }
            const Run b = spawn({python, script, QStringLiteral("127.0.0.1"), QString::number(k.mailbox->server->port()),
                                 k.mailbox->user, QStringLiteral("20")},
                                userEnv, k.mailbox->server->password().toUtf8() + "\n");
            if (b.code != 0 || !b.out.startsWith("20 ")) {
                fprintf(stderr, "baseline failed: %s\n", b.err.constData());
                return 1;
            }
            ours[c].add(a);
            baseline[c].add(b);
            ratios[c].push_back(a.wall / b.wall);
            printf("round %d %-15s brievon-cli %4.0f ms (user %3.0f, sys %3.0f, %5ld faults)  baseline %4.0f ms (user %3.0f, "
                   "sys %3.0f, %5ld faults)\n",
                   r + 1, k.name, a.wall, a.user, a.sys, a.faults, b.wall, b.user, b.sys, b.faults);
        }
        const Run v = spawn({cli, QStringLiteral("--version")}, userEnv, {});
        if (v.code != 0 || !v.out.startsWith("Brievon ")) {
            fprintf(stderr, "brievon-cli --version failed\n");
            return 1;
        }
        version.add(v);
    }
    for (Mailbox* m : {&mbLarge, &mbLight})
        mail::delete_password(m->user);

    printf("\n| page | brievon-cli wall ms | user ms | sys ms | baseline wall ms | user ms | sys ms | ratio of medians | median of ratios |\n"
           "|---|---|---|---|---|---|---|---|---|\n");
    for (size_t c = 0; c < cases.size(); ++c)
        printf("| %s | %.0f | %.0f | %.0f | %.0f | %.0f | %.0f | %.2f | %.2f |\n", cases[c].name, median(ours[c].wall),
               median(ours[c].user), median(ours[c].sys), median(baseline[c].wall), median(baseline[c].user),
               median(baseline[c].sys), median(ours[c].wall) / median(baseline[c].wall), median(ratios[c]));
    printf("| --version | %.1f | %.1f | %.1f | | | | | |\n", median(version.wall), median(version.user), median(version.sys));
    printf("seen flags set: %s\n", mbLarge.server->anySeen() || mbLight.server->anySeen() ? "YES" : "no");
    return 0;
}
