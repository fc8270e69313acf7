// Memory of the window around an OCR: the program's own start-up (private HOME, a
// configuration already written, so no first-launch dialog), the main window shown, then
// one OCR of an image-only scan through the toolbox's "OCR fichier" (the default) or
// step 5 on a folder holding the scan, then an idle minute with the event loop running.
// Reports the resident memory of the process: the window before the OCR, the peak during
// it, right after it, every 10 s of the idle time, and at its end.
//
// Usage: QT_QPA_PLATFORM=offscreen bench_window_ocr [pages=48] [idle seconds=70] [fichier|etape5]
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <sys/wait.h>
#include <unistd.h>

#include "core/dialogs.h"
#include "core/progress.h"
#include "app/startup.h"
#include "app/wiring.h"
#include "engines/ocr_pages.h"
#include "engines/pdf_writer.h"
#include "engines/poppler.h"
#include "engines/rgb_image.h"
#include "engines/tesseract_ocr.h"
#include "engines/tool_settings.h"
#include "filing/step5.h"
#include "toolbox/ocr_tools.h"

#include "bench_memory.h"

using namespace brv;

namespace {

QTextStream out(stdout);

void spin(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// The scan is made in a child process, so that what its making leaves behind (rendered
// pages, the image library's cache) is not counted.
bool makeScanInChild(const char* argv0, const QString& path, int pages)
{
    const pid_t pid = fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        int argc = 1;
        char* args[] = {const_cast<char*>(argv0), nullptr};
        QCoreApplication app(argc, args);
        engines::init_image_library(argv0);
        engines::PdfWriter text;
        text.setFont(QStringLiteral("Helvetica"), 11);
        for (int p = 0; p < pages; ++p) {
            text.addPage();
            for (int l = 0; l < 30; ++l)
                text.drawText(56, 780 - 22 * l,
                              QStringLiteral("Page %1, ligne %2 : le tribunal judiciaire de Besançon a rendu sa décision.")
                                  .arg(p + 1)
                                  .arg(l + 1));
        }
        const QString src = path + QStringLiteral(".texte.pdf");
        text.saveToFile(src);
        engines::PdfWriter scan;
        for (const engines::RgbImage& img : engines::pdf_to_images_poppler(src, 200))
            scan.addImagePage(engines::encode_jpeg(img, 85), engines::PdfWriter::kA4Width, engines::PdfWriter::kA4Height);
        scan.saveToFile(path);
        QFile::remove(src);
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 && QFile::exists(path);
}

// Answers the file chooser with the scan; every box is printed.
class BenchDialogs : public core::Dialogs {
public:
    QString file;
    void info(QWidget*, const QString& t, const QString& x) override { print(t, x); }
    void warning(QWidget*, const QString& t, const QString& x) override { print(t, x); }
    void error(QWidget*, const QString& t, const QString& x) override { print(t, x); }
    bool askOkCancel(QWidget*, const QString&, const QString&) override { return true; }
    bool askYesNo(QWidget*, const QString&, const QString&) override { return true; }
    std::optional<QString> askText(QWidget*, const QString&, const QString&, const QString& i) override { return i; }
    QString chooseFile(QWidget*, const QString&, const QString&, const QString&) override { return file; }
    QStringList chooseFiles(QWidget*, const QString&, const QString&, const QString&) override { return {file}; }
    QString chooseFolder(QWidget*, const QString&, const QString&) override { return {}; }
    QString saveFile(QWidget*, const QString&, const QString&, const QString&) override { return {}; }
    int exec(QDialog*) override { return 0; }
    bool openUrl(const QUrl&) override { return false; }
    bool openFileWithDefaultApp(const QString&) override { return false; }

private:
    static void print(const QString& t, const QString& x)
    {
        out << "box: " << t << " — " << x.left(200).replace(QLatin1Char('\n'), QLatin1Char(' ')) << "\n";
        out.flush();
    }
};

void report(const QString& what, double mb)
{
    out << what << ": " << qRound(mb) << " MB (engines alive: " << engines::live_tesseract_engines() << ")\n";
    out.flush();
}

}  // namespace

int main(int argc, char** argv)
{
    const int pages = argc > 1 ? std::max(1, atoi(argv[1])) : 48;
    const int idleSeconds = argc > 2 ? std::max(1, atoi(argv[2])) : 70;
    const bool step5 = argc > 3 && QByteArray(argv[3]) == "etape5";

    QTemporaryDir work;
    const QString home = work.filePath(QStringLiteral("home"));
    const QString pdfDir = home + QStringLiteral("/Desktop/CABINET/CLIENT/DOSSIER/PDF");
    QDir().mkpath(pdfDir);
    const QString scan = pdfDir + QStringLiteral("/scan.pdf");
    if (!makeScanInChild(argv[0], scan, pages)) {
        fprintf(stderr, "the scan could not be made\n");
        return 1;
    }
    // A configuration already written: no first-launch dialog. Proton without Bridge
    // credentials: the first load only writes its status line, no network.
    qputenv("HOME", QFile::encodeName(home));
    const QString configDir = home + QStringLiteral("/Library/Application Support/Brievon/config");
    QDir().mkpath(configDir);
    {
        QFile cfg(configDir + QStringLiteral("/user_config.json"));
        if (!cfg.open(QIODevice::WriteOnly))
            return 1;
        cfg.write(R"({"mail_provider": "proton"})");
    }
    qunsetenv("PROTON_BRIDGE_USER");
    qunsetenv("PROTON_BRIDGE_PASS");

    // As the program starts (run_brievon), with the dialogs answered by the bench.
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Brievon"));
    BenchDialogs dialogs;
    dialogs.file = scan;
    core::setDialogs(&dialogs);
    app::install_mail_source();
    app::StartupResult r = app::run_startup_sequence(argv[0]);
    if (!r.ok)
        return 1;
    r.root->show();
    app::schedule_first_load(r.root);
    spin(3000);

    out << "pages " << pages << ", pool threads " << engines::ocr_pool_threads() << ", "
        << (step5 ? "step 5" : "OCR fichier") << "\n";
    report(QStringLiteral("window before the OCR"), bench::statusMb("VmRSS:"));
    bench::resetPeakRss();
    QElapsedTimer t;
    t.start();
    if (step5) {
        filing::etape5_ocr_pdfs(pdfDir);
        spin(100);
        while (core::backgroundJobsRunning() > 0)
            spin(50);
        spin(200);  // the summary box posted to the UI thread
    } else {
        toolbox::ocr_fichier();
        spin(200);
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<toolbox::OcrResultWindow*>(w))
                w->close();  // deletes itself
        spin(200);
    }
    out << "OCR seconds: " << QString::number(t.elapsed() / 1000.0, 'f', 1) << "\n";
    report(QStringLiteral("peak during the OCR"), bench::statusMb("VmHWM:"));
    report(QStringLiteral("right after"), bench::statusMb("VmRSS:"));
    for (int s = 10; s <= idleSeconds; s += 10) {
        spin(10 * 1000);
        report(QStringLiteral("after %1 s idle").arg(s), bench::statusMb("VmRSS:"));
    }
    if (idleSeconds % 10)
        spin((idleSeconds % 10) * 1000);
    report(QStringLiteral("after the idle time (%1 s)").arg(idleSeconds), bench::statusMb("VmRSS:"));
    core::finishBackgroundWork();
    delete r.root;
    core::setDialogs(nullptr);
    return 0;
}
