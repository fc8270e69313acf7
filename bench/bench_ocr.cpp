// OCR throughput: generated French scans (image-only PDFs, 200 dpi) of several lengths,
// recognised in one run by
//   (1) brievon-cli ocr (step 5: pages in parallel on the OCR pool),
//   (2) brievon-cli searchable (the searchable copy of the scan),
//   (3) ocrmypdf --jobs N --output-type pdf (N = the OCR pool size), when installed,
//   (4) optionally (BENCH_OCR_PER_PAGE=1) the tesseract command once per page image.
// Each contender runs as child processes; the bench reports wall time, pages per second,
// the peak resident memory of the whole process tree (sampled every 10 ms), the share of
// the source words found in the recognised text and the character error rate against
// the typeset text (per page, white space collapsed). The text of a PDF output is read
// back with pdftotext; the searchable copy is also checked (qpdf --check, pdfimages -list
// without object numbers, page count).
//
// Usage: bench_ocr [rounds=1] [page counts=12,48] [work folder, kept; default: a temporary one]
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "engines/pdf_writer.h"
#include "engines/poppler.h"
#include "engines/rgb_image.h"
#include "engines/tool_settings.h"
#include "engines/ocr_pages.h"

extern char** environ;

using namespace brv;

namespace {

QTextStream out(stdout);

// Deterministic French prose with accents.
QStringList pageLines(int page)
{
    static const QStringList words = {
        "le",        "tribunal",  "judiciaire", "de",        "Besançon",  "a",          "rendu",     "une",
        "décision",  "concernant", "la",         "société",   "requérante", "et",        "ses",       "créanciers",
        "après",     "examen",    "des",        "pièces",    "déposées",  "au",         "greffe",    "pour",
        "l'audience", "du",        "mois",       "dernier",   "maître",    "Dupont",     "représente", "les",
        "intérêts",  "légitimes", "demandeur",  "qui",       "sollicite", "réparation", "préjudice", "économique",
        "subi",      "depuis",    "rupture",    "contrat",   "commercial", "conclu",    "entre",     "parties",
        "honoraires", "expertise", "réservés",   "jusqu'à",   "nouvel",    "ordre",      "été",       "déjà",
        "prononcé",  "très",      "rapidement", "Noël",      "Genève",    "élève",      "où",        "ça"};
    QStringList lines;
    quint32 seed = 2654435761u * quint32(page + 1);
    for (int l = 0; l < 30; ++l) {
        QStringList w;
        int width = 0;
        while (width < 70) {
            seed = seed * 1664525u + 1013904223u;
            const QString word = words[int((seed >> 8) % quint32(words.size()))];
            w << word;
            width += int(word.size()) + 1;
        }
        lines << w.join(QLatin1Char(' '));
    }
    return lines;
}

// Renders the text pages at 200 dpi and puts them back as full-page JPEG images.
void makeScan(const QString& path, int pages, QStringList& truth, std::vector<QStringList>& truthPages)
{
    engines::PdfWriter text;
    text.setFont(QStringLiteral("Helvetica"), 11);
    for (int p = 0; p < pages; ++p) {
        text.addPage();
        truthPages.push_back(pageLines(p));
        double y = 780;
        for (const QString& l : pageLines(p)) {
            text.drawText(56, y, l);
            truth << l;
            y -= 22;
        }
    }
    const QString src = path + QStringLiteral(".text.pdf");
    text.saveToFile(src);
    const auto images = engines::pdf_to_images_poppler(src, 200);
    QFile::remove(src);
    engines::PdfWriter scan;
    for (const auto& img : images)
        scan.addImagePage(engines::encode_jpeg(img, 85), engines::PdfWriter::kA4Width, engines::PdfWriter::kA4Height);
    scan.saveToFile(path);
}

// Resident memory (kB) of pid and all its descendants.
long treeRssKb(pid_t root)
{
    std::map<pid_t, pid_t> parent;
    std::map<pid_t, long> rss;
    for (const QString& e : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool ok = false;
        const pid_t pid = pid_t(e.toInt(&ok));
        if (!ok)
            continue;
        QFile st(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!st.open(QIODevice::ReadOnly))
            continue;
        const QByteArray s = st.readAll();
        const qsizetype close = s.lastIndexOf(')');
        if (close < 0)
            continue;
        const QList<QByteArray> f = s.mid(close + 2).split(' ');
        // fields after the name: state(0) ppid(1) ... rss pages is field 24 of stat => index 21 here
        if (f.size() < 22)
            continue;
        parent[pid] = pid_t(f[1].toInt());
        rss[pid] = f[21].toLong() * (sysconf(_SC_PAGESIZE) / 1024);
    }
    long total = 0;
    for (const auto& [pid, kb] : rss) {
        for (pid_t p = pid; p > 1; p = parent.count(p) ? parent[p] : 0) {
            if (p == root) {
                total += kb;
                break;
            }
        }
    }
    return total;
}

struct Run {
    int rc = -1;
    double seconds = 0;
    long peakKb = 0;
};

// Runs argv[0] with argv, sampling the tree's memory until it ends.
Run runTree(const QStringList& args, const QString& stdoutFile = {})
{
    std::vector<QByteArray> bytes;
    for (const QString& a : args)
        bytes.push_back(a.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& b : bytes)
        argv.push_back(b.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    const QByteArray outPath = (stdoutFile.isEmpty() ? QStringLiteral("/dev/null") : stdoutFile).toLocal8Bit();
    posix_spawn_file_actions_addopen(&fa, 1, outPath.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    Run r;
    QElapsedTimer t;
    t.start();
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) {
        posix_spawn_file_actions_destroy(&fa);
        return r;
    }
    posix_spawn_file_actions_destroy(&fa);
    int status = 0;
    for (;;) {
        r.peakKb = std::max(r.peakKb, treeRssKb(pid));
        const pid_t w = waitpid(pid, &status, WNOHANG);
        if (w == pid)
            break;
        QThread::msleep(10);
    }
    r.seconds = double(t.nsecsElapsed()) / 1e9;
    r.rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

QStringList wordsOf(const QString& text)
{
    static const QRegularExpression sep(QStringLiteral("[^\\p{L}\\p{N}']+"));
    QStringList w = text.split(sep, Qt::SkipEmptyParts);
    w.removeIf([](const QString& s) { return s.startsWith(QLatin1String("PAGE")); });
    return w;
}

// Share of the source words (as a multiset) found in the recognised text.
double wordRecall(const QStringList& truth, const QString& recognised)
{
    std::map<QString, int> have;
    for (const QString& w : wordsOf(recognised))
        ++have[w];
    int found = 0, total = 0;
    for (const QString& line : truth)
        for (const QString& w : wordsOf(line)) {
            ++total;
            if (have[w] > 0) {
                --have[w];
                ++found;
            }
        }
    return total ? double(found) / total : 0;
}

// Edit distance of two texts (one row at a time).
int editDistance(const QString& a, const QString& b)
{
    std::vector<int> prev(size_t(b.size()) + 1), cur(size_t(b.size()) + 1);
    for (size_t j = 0; j <= size_t(b.size()); ++j)
        prev[j] = int(j);
    for (qsizetype i = 1; i <= a.size(); ++i) {
        cur[0] = int(i);
        for (qsizetype j = 1; j <= b.size(); ++j) {
            const int subst = prev[size_t(j - 1)] + (a[i - 1] == b[j - 1] ? 0 : 1);
            cur[size_t(j)] = std::min({subst, prev[size_t(j)] + 1, cur[size_t(j - 1)] + 1});
        }
        std::swap(prev, cur);
    }
    return prev[size_t(b.size())];
}

QString collapsed(const QString& t) { return t.simplified(); }

// Character error rate: edit distance over the length of the truth, page by page.
double charErrorRate(const std::vector<QStringList>& truthPages, const QStringList& pageTexts)
{
    long errors = 0, total = 0;
    for (size_t p = 0; p < truthPages.size(); ++p) {
        const QString truth = collapsed(truthPages[p].join(QLatin1Char(' ')));
        const QString got = p < size_t(pageTexts.size()) ? collapsed(pageTexts[qsizetype(p)]) : QString();
        errors += editDistance(truth, got);
        total += truth.size();
    }
    return total ? double(errors) / double(total) : 1;
}

// Step 5's page-marked text cut into its pages.
QStringList markedPages(const QString& text)
{
    static const QRegularExpression marker(QStringLiteral("(^|\\n)--- PAGE \\d+ ---\\n"));
    QStringList pages = text.split(marker);
    if (!pages.isEmpty() && pages.first().trimmed().isEmpty())
        pages.removeFirst();
    return pages;
}

QString readText(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Output of a command (stdout), for the checks.
QString commandOutput(const QString& program, const QStringList& args, int* rc = nullptr)
{
    QProcess p;
    p.start(program, args);
    p.waitForFinished(-1);
    if (rc)
        *rc = p.exitCode();
    return QString::fromUtf8(p.readAllStandardOutput());
}

// The text of each page of a PDF (pdftotext; pages end with a form feed).
QStringList pdfPageTexts(const QString& pdf)
{
    QStringList pages = commandOutput(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")}).split(QLatin1Char('\f'));
    if (!pages.isEmpty() && pages.last().trimmed().isEmpty())
        pages.removeLast();
    return pages;
}

// pdfimages -list rows without the object number columns.
QStringList imageRows(const QString& pdf)
{
    QStringList rows;
    for (const QString& l : commandOutput(QStringLiteral("pdfimages"), {QStringLiteral("-list"), pdf}).split(QLatin1Char('\n')).mid(2)) {
        QStringList c = l.simplified().split(QLatin1Char(' '));
        if (c.size() < 12)
            continue;
        c.remove(10, 2);
        rows << c.join(QLatin1Char(' '));
    }
    return rows;
}

// "qpdf ok, images same, N pages" for a PDF output against its source.
QString pdfChecks(const QString& source, const QString& pdf)
{
    int rc = -1;
    const QString check = commandOutput(QStringLiteral("qpdf"), {QStringLiteral("--check"), pdf}, &rc);
    const bool clean = rc == 0 && !check.contains(QStringLiteral("WARNING"));
    const bool sameImages = imageRows(source) == imageRows(pdf);
    const QString pages = commandOutput(QStringLiteral("qpdf"), {QStringLiteral("--show-npages"), pdf}).trimmed();
    const QString srcPages = commandOutput(QStringLiteral("qpdf"), {QStringLiteral("--show-npages"), source}).trimmed();
    return QStringLiteral("qpdf %1, images %2, pages %3/%4")
        .arg(clean ? QStringLiteral("clean") : QStringLiteral("NOT clean"), sameImages ? QStringLiteral("same") : QStringLiteral("DIFFER"),
             pages, srcPages);
}

void row(int pages, const QString& name, const Run& r, double recall, double cer, const QString& notes = {})
{
    out << "| " << pages << " | " << name << " | " << QString::number(r.seconds, 'f', 2) << " | "
        << QString::number(pages / r.seconds, 'f', 2) << " | " << QString::number(r.peakKb / 1024.0, 'f', 0) << " | "
        << QString::number(recall * 100, 'f', 1) << " % | " << QString::number(cer * 100, 'f', 2) << " % | "
        << (r.rc == 0 ? notes : QStringLiteral("exit %1 %2").arg(r.rc).arg(notes)) << " |\n";
    out.flush();
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    engines::init_image_library(argv[0]);
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 1;
    QList<int> counts;
    for (const QString& c : QString::fromLocal8Bit(argc > 2 ? argv[2] : "12,48").split(QLatin1Char(','), Qt::SkipEmptyParts))
        counts << std::max(1, c.toInt());
    const int jobs = engines::ocr_pool_threads();
    const QString cli = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../brievon-cli"));
    const QString pdftoppm = engines::_poppler_pdftoppm_path();
    const bool perPage = qEnvironmentVariableIntValue("BENCH_OCR_PER_PAGE") == 1;

    QTemporaryDir tmpWork;
    const QString workDir = argc > 3 ? QString::fromLocal8Bit(argv[3]) : tmpWork.path();
    QDir().mkpath(workDir);
    const QDir work(workDir);
    // BENCH_OCR_NO_OCRMYPDF=1: brievon-cli only (memory runs on long scans).
    const bool haveOcrmypdf =
        QFile::exists(QStringLiteral("/usr/bin/ocrmypdf")) && qEnvironmentVariableIntValue("BENCH_OCR_NO_OCRMYPDF") != 1;
    out << "Scans: image-only, 200 dpi; " << QThread::idealThreadCount() << " cores; OCR pool and ocrmypdf --jobs " << jobs
        << "\n\n";
    out << "| pages | contender | seconds | pages/s | peak MB | source words found | CER | checks |\n"
           "|---|---|---|---|---|---|---|---|\n";
    out.flush();

    for (const int pages : counts) {
        const QString scan = work.filePath(QStringLiteral("dossier%1.pdf").arg(pages));
        QStringList truth;
        std::vector<QStringList> truthPages;
        makeScan(scan, pages, truth, truthPages);
        for (int round = 1; round <= rounds; ++round) {
            const QString tag = QStringLiteral("%1_%2").arg(pages).arg(round);
            // (1) brievon-cli ocr on a case folder holding the scan.
            const QString caseDir = work.filePath(QStringLiteral("case") + tag);
            QDir().mkpath(caseDir + QStringLiteral("/PDF"));
            QFile::copy(scan, caseDir + QStringLiteral("/PDF/dossier.pdf"));
            const Run b = runTree({cli, QStringLiteral("ocr"), caseDir + QStringLiteral("/PDF")});
            const QString stepText = readText(caseDir + QStringLiteral("/OCR/dossier_OCR.txt"));
            row(pages, QStringLiteral("brievon-cli ocr (step 5)"), b, wordRecall(truth, stepText),
                charErrorRate(truthPages, markedPages(stepText)));

            // (2) brievon-cli searchable.
            const QString copy = work.filePath(QStringLiteral("cherchable") + tag + QStringLiteral(".pdf"));
            const Run c = runTree({cli, QStringLiteral("searchable"), scan, copy});
            const QStringList copyPages = pdfPageTexts(copy);
            row(pages, QStringLiteral("brievon-cli searchable"), c, wordRecall(truth, copyPages.join(QLatin1Char('\n'))),
                charErrorRate(truthPages, copyPages), pdfChecks(scan, copy));

            // (3) ocrmypdf with as many jobs as the OCR pool has threads.
            if (haveOcrmypdf) {
                const QString sidecar = work.filePath(QStringLiteral("ocrmypdf") + tag + QStringLiteral(".txt"));
                const QString opdf = work.filePath(QStringLiteral("ocrmypdf") + tag + QStringLiteral(".pdf"));
                const Run o = runTree({QStringLiteral("ocrmypdf"), QStringLiteral("--jobs"), QString::number(jobs), QStringLiteral("-l"),
                                       QStringLiteral("fra"), QStringLiteral("--output-type"), QStringLiteral("pdf"),
                                       QStringLiteral("--optimize"), QStringLiteral("0"), QStringLiteral("--sidecar"), sidecar,
                                       scan, opdf});
                const QStringList oPages = pdfPageTexts(opdf);
                row(pages, QStringLiteral("ocrmypdf --jobs %1").arg(jobs), o, wordRecall(truth, oPages.join(QLatin1Char('\n'))),
                    charErrorRate(truthPages, oPages), pdfChecks(scan, opdf));
            }

            // (4) pdftoppm, then the tesseract command once per page image (slow; on demand).
            if (perPage) {
                const QString pngDir = work.filePath(QStringLiteral("png") + tag);
                QDir().mkpath(pngDir);
                QElapsedTimer t;
                t.start();
                Run seq = runTree({pdftoppm, QStringLiteral("-png"), QStringLiteral("-r"), QStringLiteral("200"), scan,
                                   pngDir + QStringLiteral("/page")});
                QStringList seqPages;
                for (const QString& png : QDir(pngDir).entryList({QStringLiteral("page-*.png")}, QDir::Files, QDir::Name)) {
                    const QString txt = pngDir + QStringLiteral("/") + png + QStringLiteral(".txt");
                    const Run one = runTree({QStringLiteral("tesseract"), pngDir + QStringLiteral("/") + png, QStringLiteral("stdout"),
                                             QStringLiteral("-l"), QStringLiteral("fra")},
                                            txt);
                    seq.peakKb = std::max(seq.peakKb, one.peakKb);
                    seq.rc = seq.rc == 0 ? one.rc : seq.rc;
                    seqPages << readText(txt);
                }
                seq.seconds = double(t.nsecsElapsed()) / 1e9;
                row(pages, QStringLiteral("tesseract per page"), seq, wordRecall(truth, seqPages.join(QLatin1Char('\n'))),
                    charErrorRate(truthPages, seqPages));
            }
        }
    }
    return 0;
}
