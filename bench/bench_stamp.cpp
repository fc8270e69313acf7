// Stamping a 500-page exhibit: the stamp engine in process, and `brievon-cli pieces` as a
// whole process (start-up, stamping, bordereau, registry), beside `qpdf --overlay` laying
// one fixed page over every page (no numbering: the floor of an overlay by qpdf).
//
// Usage: bench_stamp [pages=500] [rounds=5]
// Run it as a user would: env -u OMP_THREAD_LIMIT -u OMP_NUM_THREADS bench/bench_stamp
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <vector>

#include "engines/pdf_stamp.h"
#include "engines/pdf_writer.h"
#include "engines/poppler.h"
#include "engines/rgb_image.h"
#include "engines/tool_settings.h"

extern char** environ;

using namespace brv;

namespace {

struct Times {
    double wall = 0, user = 0, sys = 0;
    int code = -1;
};

// Runs program with args as a child process; wall, user and system time in ms.
Times runTimed(const QString& program, const QStringList& args)
{
    std::vector<QByteArray> bytes{QFile::encodeName(program)};
    for (const QString& a : args)
        bytes.push_back(a.toUtf8());
    std::vector<char*> argv;
    for (QByteArray& b : bytes)
        argv.push_back(b.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    QElapsedTimer t;
    t.start();
    pid_t pid = 0;
    Times r;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        return r;
    int status = 0;
    rusage use{};
    wait4(pid, &status, 0, &use);
    r.wall = double(t.nsecsElapsed()) / 1e6;
    r.user = double(use.ru_utime.tv_sec) * 1e3 + double(use.ru_utime.tv_usec) / 1e3;
    r.sys = double(use.ru_stime.tv_sec) * 1e3 + double(use.ru_stime.tv_usec) / 1e3;
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    posix_spawn_file_actions_destroy(&actions);
    return r;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    engines::init_image_library(argv[0]);
    const int pages = argc > 1 ? std::max(1, atoi(argv[1])) : 500;
    const int rounds = argc > 2 ? std::max(1, atoi(argv[2])) : 5;
    QTextStream out(stdout);
    QTemporaryDir dir;
    // A private home: the command's settings go there, not into the user's own.
    qputenv("HOME", QFile::encodeName(dir.filePath(QStringLiteral("home"))));
    qunsetenv("BRIEVON_BASE");
    qunsetenv("BRIEVON_CONFIG");
    const QString caseDir = dir.filePath(QStringLiteral("Cabinet/DUPONT/Bail"));
    QDir().mkpath(caseDir + QStringLiteral("/PDF"));
    const QString source = caseDir + QStringLiteral("/PDF/dossier.pdf");
    {
        // Nine text pages for one scanned page (a 200 dpi JPEG), as a case file mixes them.
        engines::PdfWriter one;
        one.setFont(engines::FontWeight::Regular, 11);
        one.addPage();
        for (int l = 0; l < 30; ++l)
            one.drawText(56, 780 - 22 * l, QStringLiteral("Ligne %1 : le tribunal judiciaire de Besançon a rendu sa décision.").arg(l + 1));
        const QString onePath = dir.filePath(QStringLiteral("une.pdf"));
        one.saveToFile(onePath);
        const QByteArray scan = engines::encode_jpeg(engines::pdf_to_images_poppler(onePath, 200).front(), 85);
        engines::PdfWriter pdf;
        pdf.setFont(engines::FontWeight::Regular, 11);
        for (int p = 0; p < pages; ++p) {
            if (p % 10 == 9) {
                pdf.addImagePage(scan, engines::PdfWriter::kA4Width, engines::PdfWriter::kA4Height);
                continue;
            }
            pdf.addPage();
            for (int l = 0; l < 30; ++l)
                pdf.drawText(56, 780 - 22 * l, QStringLiteral("Page %1, ligne %2 : le tribunal judiciaire de Besançon a rendu sa décision.").arg(p + 1).arg(l + 1));
        }
        pdf.saveToFile(source);
    }
    const QString overlay = dir.filePath(QStringLiteral("cachet.pdf"));
    {
        engines::PdfWriter stamp;
        stamp.addPage();
        stamp.drawFrame(440, 780, 140, 48, 1, true);
        stamp.setFont(engines::FontWeight::Bold, 12);
        stamp.drawText(446, 810, QStringLiteral("Pièce n° 1"));
        stamp.saveToFile(overlay);
    }
    out << "source: " << pages << " pages, " << QFileInfo(source).size() / 1024 << " KiB\n";
    out << "round | engine ms | brievon-cli pieces wall / user / sys ms | qpdf --overlay wall / user / sys ms\n";
    std::vector<double> engine, cliWall, qpdfWall;
    const engines::ExhibitStamp stamp{QStringLiteral("Pièce n° 1"),
                                      {QStringLiteral("Cabinet Durand & Associés"), QStringLiteral("Avocat au Barreau de Lyon")},
                                      true};
    for (int r = 1; r <= rounds; ++r) {
        QElapsedTimer t;
        t.start();
        const engines::StampOutcome s = engines::stamp_pdf(source, stamp);
        const double e = double(t.nsecsElapsed()) / 1e6;
        if (s.pages != pages) {
            out << "stamping failed\n";
            return 1;
        }
        const Times cli = runTimed(QStringLiteral(BRIEVON_CLI_PATH),
                                   {QStringLiteral("pieces"), QStringLiteral("--case"), caseDir, QStringLiteral("PDF/dossier.pdf")});
        const Times q = runTimed(QStringLiteral("/usr/bin/qpdf"), {source, QStringLiteral("--overlay"), overlay, QStringLiteral("--repeat=1"),
                                                                   QStringLiteral("--"), dir.filePath(QStringLiteral("qpdf_%1.pdf").arg(r))});
        if (cli.code != 0 || q.code != 0) {
            out << "a command failed: brievon-cli " << cli.code << ", qpdf " << q.code << "\n";
            return 1;
        }
        engine.push_back(e);
        cliWall.push_back(cli.wall);
        qpdfWall.push_back(q.wall);
        out << r << " | " << qRound(e) << " | " << qRound(cli.wall) << " / " << qRound(cli.user) << " / " << qRound(cli.sys) << " | "
            << qRound(q.wall) << " / " << qRound(q.user) << " / " << qRound(q.sys) << "\n";
        out.flush();
    }
    out << "median | " << qRound(median(engine)) << " | " << qRound(median(cliWall)) << " | " << qRound(median(qpdfWall)) << "\n";
    return 0;
}
