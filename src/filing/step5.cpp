#include "filing/step5.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QThread>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "app_mail/core/app_state.h"
#include "app_mail/core/dialogs.h"
#include "app_mail/core/errors.h"
#include "app_mail/core/files.h"
#include "engines/ocr_pages.h"
#include "filing/ocr_text_pdf.h"

namespace brv::filing {

namespace {

const QString kTitle = QStringLiteral("Étape 5 (OCR)");

// ---- runs in progress -------------------------------------------------------------

// Shared between the UI thread and the workers; guarded by mutex().
struct Runs {
    std::set<QString> busyFolders;          // PDF folders and OCR folders being written
    std::map<int, std::shared_ptr<std::atomic_bool>> abandon;  // per live worker
    int pending = 0;                        // runs whose summary is not handled yet
    int liveWorkers = 0;                    // worker threads not finished yet
    int nextId = 1;
    bool uiAlive = true;                    // false once the application is going away
};

std::mutex& mutex()
{
    static auto* m = new std::mutex;
    return *m;
}
Runs& runs()
{
    static auto* r = new Runs;
    return *r;
}

QString folderKey(const QString& path) { return QDir::cleanPath(QFileInfo(path).absoluteFilePath()); }

// The OCR folder a run over dossier_pdf will write into (before it is created).
QString intendedOcrFolder(const QString& dossier_pdf)
{
    const QFileInfo fi(folderKey(dossier_pdf));
    return QDir::cleanPath(fi.dir().filePath(QStringLiteral("OCR")));
}

// Hands fn to the UI thread's event queue; false when the application is gone.
bool postToUi(std::function<void()> fn)
{
    std::lock_guard<std::mutex> lock(mutex());
    QCoreApplication* app = QCoreApplication::instance();
    if (!runs().uiAlive || !app)
        return false;
    QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
    return true;
}

// At the end of the program: runs still going are abandoned, and the process ends at
// once rather than waiting for a page in progress or tearing down the OCR libraries
// under a worker.
void atApplicationEnd()
{
    bool workers = false;
    {
        std::lock_guard<std::mutex> lock(mutex());
        runs().uiAlive = false;
        for (auto& [id, flag] : runs().abandon)
            *flag = true;
        workers = runs().liveWorkers > 0;
    }
    if (workers) {
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(EXIT_SUCCESS);
    }
}

void installExitHooks()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    if (QCoreApplication* app = QCoreApplication::instance()) {
        QObject::connect(app, &QCoreApplication::aboutToQuit, app, [] {
            std::lock_guard<std::mutex> lock(mutex());
            runs().uiAlive = false;
            for (auto& [id, flag] : runs().abandon)
                *flag = true;
        });
    }
    qAddPostRoutine(&atApplicationEnd);
}

core::TextVar* progressVar()
{
    static auto* v = new core::TextVar;
    return v;
}

void showProgress(const QString& line)
{
    progressVar()->set(line);
    if (!line.isEmpty())
        core::appState().var_statut.set(line);
}

}  // namespace

// ---- names and files ----------------------------------------------------------------

namespace etape5 {

QString _safe_name(const QString& name, int limit)
{
    QString s = name.trimmed();
    s.remove(QChar(u'\0'));
    for (QChar c : {u'/', u'\\', u':', u'*', u'?', u'"', u'<', u'>', u'|'})
        s.replace(c, QLatin1Char(' '));
    QString collapsed;
    collapsed.reserve(s.size());
    bool inSpace = false;
    for (QChar c : s) {
        if (c.isSpace()) {
            if (!inSpace)
                collapsed += QLatin1Char(' ');
            inSpace = true;
        } else {
            collapsed += c;
            inSpace = false;
        }
    }
    s = collapsed;
    if (s.isEmpty())
        return QStringLiteral("document");
    static const QStringList placeholders{QStringLiteral("untitled"), QStringLiteral("sans titre"),
                                          QStringLiteral("document"), QStringLiteral("scan"),
                                          QStringLiteral("numérisation"), QStringLiteral("numerisation")};
    if (placeholders.contains(s.toLower()))
        return QStringLiteral("document");
    // The limit counts characters: a character outside the BMP is never cut in half.
    const QString cut = ocr_cut_line(s, limit);
    if (cut.size() < s.size()) {
        s = cut;
        while (!s.isEmpty() && s.back().isSpace())
            s.chop(1);
    }
    return s;
}

namespace {
QString counterSuffix(int n) { return QStringLiteral("_%1").arg(n, 2, 10, QLatin1Char('0')); }

// The names _unique_path tries, in order, as file names inside the OCR folder.
core::NameForAttempt outputNames(const QString& base, const QString& suffix)
{
    return [base, suffix](int attempt) { return attempt == 0 ? base + suffix : base + counterSuffix(attempt) + suffix; };
}
}  // namespace

QString _unique_path(const QString& stem, const QString& suffix)
{
    if (!QFileInfo::exists(stem + suffix))
        return stem + suffix;
    for (int n = 1;; ++n) {
        const QString p = stem + counterSuffix(n) + suffix;
        if (!QFileInfo::exists(p))
            return p;
    }
}

QStringList list_pdfs(const QString& dossier_pdf)
{
    QStringList names;
    const QFileInfoList entries =
        QDir(dossier_pdf).entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& fi : entries) {
        if (!fi.isFile())
            continue;
        const QString lower = fi.fileName().toLower();
        if (lower.endsWith(QLatin1String(".pdf")) && !lower.endsWith(QLatin1String("_ocr.pdf")))
            names << fi.fileName();
    }
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) { return a < b; });
    QStringList paths;
    for (const QString& n : names)
        paths << QDir(dossier_pdf).filePath(n);
    return paths;
}

QString ocr_folder_for(const QString& dossier_pdf)
{
    const QString target = intendedOcrFolder(dossier_pdf);
    if (QDir().mkpath(target) && QFileInfo(target).isDir())
        return target;
    return folderKey(dossier_pdf);
}

bool rebuild_fusion(const QString& ocrFolder)
{
    try {
        QStringList names;
        for (const QFileInfo& fi : QDir(ocrFolder).entryInfoList(QDir::Files | QDir::NoDotAndDotDot)) {
            const QString lower = fi.fileName().toLower();
            if (lower.endsWith(QLatin1String("_ocr.txt")) && lower != QLatin1String("ocr_fusion.txt"))
                names << fi.fileName();
        }
        std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) { return a < b; });
        QString joined;
        bool any = false;
        for (const QString& n : names) {
            QFile f(QDir(ocrFolder).filePath(n));
            if (!f.open(QIODevice::ReadOnly))
                continue;
            const QString content = QString::fromUtf8(f.readAll()).trimmed();
            if (content.isEmpty())
                continue;
            joined += QStringLiteral("\n\n===== ") + n + QStringLiteral(" =====\n") + content + QStringLiteral("\n");
            any = true;
        }
        if (!any)
            return false;
        const QString text = joined.trimmed() + QStringLiteral("\n");
        return core::writeFileAtomically(QDir(ocrFolder).filePath(QStringLiteral("OCR_FUSION.txt")), text.toUtf8());
    } catch (...) {
        return false;
    }
}

QString summary_text(const Summary& s)
{
    QString msg = QStringLiteral("OCR terminé ✅\n\nDocuments OCRisés : %1\nIgnorés (déjà OCR / vides) : %2").arg(s.ocr).arg(s.ignored);
    if (!s.failures.isEmpty())
        msg += QStringLiteral("\n\nErreurs (max 8) :\n- ") + s.failures.mid(0, 8).join(QStringLiteral("\n- "));
    msg += QStringLiteral("\n\nDossier :\n") + s.ocrFolder;
    return msg;
}

Summary run(const QStringList& pdfs, const QString& dossier_pdf, const Progress& progress, const std::atomic_bool* abandon)
{
    Summary s;
    s.ocrFolder = ocr_folder_for(dossier_pdf);
    const QDir out(s.ocrFolder);
    auto abandoned = [abandon] { return abandon && *abandon; };
    for (int i = 0; i < pdfs.size() && !abandoned(); ++i) {
        const QString& pdf = pdfs[i];
        const QString fileName = QFileInfo(pdf).fileName();
        if (progress)
            progress(i + 1, int(pdfs.size()), fileName);
        // A base too long for the file system once "_OCR_NN.pdf" is added is cut (only
        // names near 255 bytes, with many multi-byte characters, are concerned).
        const QString base = core::fitFileNameStem(_safe_name(QFileInfo(pdf).completeBaseName()), QStringLiteral("_OCR_99.pdf"));
        if (QFileInfo::exists(out.filePath(base + QStringLiteral("_OCR.pdf")))) {
            ++s.ignored;
            continue;
        }
        try {
            const QStringList pages = engines::ocr_pdf_page_texts(pdf, abandon);
            bool blank = true;
            for (const QString& p : pages)
                blank = blank && p.trimmed().isEmpty();
            if (blank) {
                ++s.ignored;
                continue;
            }
            const QString marked = engines::ocr_page_marked_text(pages);
            const QByteArray pdfBytes = ocr_lines_pdf(ocr_pdf_pieces(marked));
            if (core::publishUniqueBytes(s.ocrFolder, outputNames(base + QStringLiteral("_OCR"), QStringLiteral(".pdf")), pdfBytes)
                    .isEmpty())
                throw core::UserError(QStringLiteral("Écriture du PDF OCR impossible dans %1").arg(s.ocrFolder));
            // The text output is a bonus: a failed write leaves the PDF counted as done.
            core::publishUniqueBytes(s.ocrFolder, outputNames(base + QStringLiteral("_OCR"), QStringLiteral(".txt")),
                                     marked.trimmed().toUtf8());
            ++s.ocr;
        } catch (const std::exception& e) {
            if (abandoned())
                break;
            s.failures << fileName + QStringLiteral(" : ") + core::errorText(e);
        }
    }
    if (!abandoned())
        rebuild_fusion(s.ocrFolder);
    return s;
}

core::TextVar& progress_text() { return *progressVar(); }

int running_count()
{
    std::lock_guard<std::mutex> lock(mutex());
    return runs().pending;
}

bool wait_idle(int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (running_count() == 0)
            return true;
        if (deadline.hasExpired())
            return false;
        QThread::msleep(5);
    }
}

}  // namespace etape5

// ---- the step -------------------------------------------------------------------------

namespace {

// Handles a finished run on the UI thread: frees its folders, then shows the summary.
void finishRun(int id, const std::set<QString>& keys, const QString& summary, int ocrCount, QPointer<QWidget> parent)
{
    bool last = false;
    {
        std::lock_guard<std::mutex> lock(mutex());
        for (const QString& k : keys)
            runs().busyFolders.erase(k);
        runs().abandon.erase(id);
        --runs().pending;
        last = runs().pending == 0;
    }
    if (last) {
        progressVar()->set(QString());
        core::appState().var_statut.set(QStringLiteral("✅ OCR terminé : %1 document(s) OCRisé(s)").arg(ocrCount));
    }
    core::dialogs().info(parent.data(), kTitle, summary);
}

}  // namespace

void etape5_ocr_pdfs(const QString& dossier_pdf)
{
    QPointer<QWidget> parent = core::_ui_dialog_parent();
    try {
        if (dossier_pdf.isEmpty() || !QFileInfo(dossier_pdf).isDir()) {
            core::dialogs().error(parent.data(), kTitle, QStringLiteral("Dossier PDF introuvable."));
            return;
        }
        const QStringList pdfs = etape5::list_pdfs(dossier_pdf);
        if (pdfs.isEmpty()) {
            core::dialogs().info(parent.data(), kTitle, QStringLiteral("Aucun PDF à OCRiser."));
            return;
        }
        installExitHooks();
        const std::set<QString> keys{folderKey(dossier_pdf), intendedOcrFolder(dossier_pdf)};
        auto abandon = std::make_shared<std::atomic_bool>(false);
        int id = 0;
        bool busy = false;
        {
            std::lock_guard<std::mutex> lock(mutex());
            Runs& r = runs();
            for (const QString& k : keys)
                busy = busy || r.busyFolders.count(k) > 0;
            if (!busy) {
                r.busyFolders.insert(keys.begin(), keys.end());
                id = r.nextId++;
                r.abandon[id] = abandon;
                ++r.pending;
                ++r.liveWorkers;
            }
        }
        // Shown without the lock: a message box runs its own event loop, in which a
        // finished run's summary (which takes the lock) may be handled, and the workers
        // keep posting their progress meanwhile.
        if (busy) {
            core::dialogs().warning(parent.data(), kTitle,
                                    QStringLiteral("Un OCR est déjà en cours sur ce dossier.\n\n"
                                                   "Attends son bilan avant de le relancer.\n\nDossier :\n")
                                        + QDir::toNativeSeparators(dossier_pdf));
            return;
        }
        showProgress(QStringLiteral("🔎 OCR : PDF 1 / %1 — %2").arg(pdfs.size()).arg(QFileInfo(pdfs.first()).fileName()));
        std::thread([id, keys, pdfs, dossier_pdf, parent, abandon] {
            etape5::Summary s;
            try {
                s = etape5::run(
                    pdfs, dossier_pdf,
                    [](int index, int count, const QString& name) {
                        const QString line = QStringLiteral("🔎 OCR : PDF %1 / %2 — %3").arg(index).arg(count).arg(name);
                        postToUi([line] { showProgress(line); });
                    },
                    abandon.get());
            } catch (const std::exception& e) {
                s.failures << core::errorText(e);
            }
            const QString text = etape5::summary_text(s);
            const int ocrCount = s.ocr;
            const bool posted = postToUi([id, keys, text, ocrCount, parent] { finishRun(id, keys, text, ocrCount, parent); });
            std::lock_guard<std::mutex> lock(mutex());
            if (!posted) {
                for (const QString& k : keys)
                    runs().busyFolders.erase(k);
                runs().abandon.erase(id);
                --runs().pending;
            }
            --runs().liveWorkers;
        }).detach();
        core::dialogs().info(parent.data(), kTitle,
                             QStringLiteral("OCR lancé ✅\n\nL'app va traiter les PDFs en arrière-plan.\n"
                                            "Un bilan s'affichera à la fin."));
    } catch (const std::exception& e) {
        core::dialogs().error(parent.data(), kTitle, core::errorText(e));
    }
}

}  // namespace brv::filing
