#include "engines/ocr_pages.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QThread>
#include <QThreadPool>

#include <condition_variable>
#ifdef Q_OS_UNIX
#include <dlfcn.h>
#endif
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/errors.h"
#include "engines/log.h"
#include "engines/poppler.h"
#include "engines/tesseract_ocr.h"

namespace brv::engines {

namespace {

constexpr int kDpi = 200;
constexpr int kMaxWidth = 2000;
// A pool thread idle this long ends, and its Tesseract engine with it.
std::atomic_int g_idleMs{60 * 1000};

// The pool lives until the application object goes away; its threads keep their engine
// from page to page and from run to run while work keeps coming. When the application
// object goes away an idle pool is taken down (its threads end and free their engines
// before the libraries' own globals go); a busy one is left alone, so a run still going
// never holds the program back.
std::mutex& poolMutex()
{
    static auto* m = new std::mutex;
    return *m;
}
QThreadPool*& poolSlot()
{
    static QThreadPool* pool = nullptr;
    return pool;
}
// Batches between their first page queued and their last page done (under poolMutex).
// The pool's own count of active threads lags behind: a thread still counts as active
// for a moment after its last page has told its waiter.
int& batchesInFlight()
{
    static int n = 0;
    return n;
}

// Counts one batch in flight for its lifetime.
struct BatchInFlight {
    BatchInFlight()
    {
        std::lock_guard<std::mutex> lock(poolMutex());
        ++batchesInFlight();
    }
    ~BatchInFlight()
    {
        std::lock_guard<std::mutex> lock(poolMutex());
        --batchesInFlight();
    }
};

// Queues fn on the pool (created on first use).
void startOnPool(std::function<void()> fn, OcrPriority priority)
{
    std::lock_guard<std::mutex> lock(poolMutex());
    QThreadPool*& pool = poolSlot();
    if (!pool) {
        pool = new QThreadPool;
#ifdef __GLIBC__
        // Page images and Tesseract's per-page buffers are a few MB each. With glibc's
        // default (a threshold that rises as large blocks are freed) they soon come from
        // the threads' heaps, whose high-water marks grow with the number of pages read;
        // a fixed threshold keeps them mapped apart and handed back when freed.
        static const bool mapped = mallopt(M_MMAP_THRESHOLD, 1 << 20) == 1;
        if (!mapped)
            qCWarning(lcEngines) << "mallopt(M_MMAP_THRESHOLD) refused";
#endif
        pool->setMaxThreadCount(ocr_pool_threads());
        pool->setExpiryTimeout(g_idleMs);
        static bool hooked = false;
        if (!hooked && QCoreApplication::instance()) {
            hooked = true;
            qAddPostRoutine(&release_ocr_pool);
        }
    }
    pool->start(std::move(fn), int(priority));
}

// One batch of pages in flight.
struct PagesJob {
    std::mutex m;
    std::condition_variable cv;
    int remaining = 0;
    int done = 0;
    std::vector<std::optional<QString>> errors;
    std::atomic_bool stop{false};
};

// Tesseract is built with OpenMP: left alone, every pool thread would start its own team
// of OpenMP threads and the pool would oversubscribe the cores. The environment setting
// (OMP_THREAD_LIMIT) is read only when the OpenMP runtime loads, so each pool thread makes
// its own parallel regions inactive instead (one thread each), before its first page.
void singleThreadedOpenMp()
{
#ifdef Q_OS_UNIX
    thread_local bool done = false;
    if (done)
        return;
    done = true;
    using SetLevels = void (*)(int);
    static const SetLevels setLevels = reinterpret_cast<SetLevels>(dlsym(RTLD_DEFAULT, "omp_set_max_active_levels"));
    if (setLevels)
        setLevels(0);
#endif
}

int pageCountOrThrow(const PopplerDocument& doc)
{
    const int pages = doc.pageCount();
    if (pages <= 0)
        throw core::UserError(QStringLiteral("pdftoppm n'a produit aucune image (0 page ? PDF protégé ?)."));
    return pages;
}

}  // namespace

int ocr_pool_threads()
{
    const int cores = QThread::idealThreadCount();
    const bool window = qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr;
    return std::max(1, window ? cores - 1 : cores);
}

void release_ocr_pool()
{
    std::lock_guard<std::mutex> lock(poolMutex());
    QThreadPool*& pool = poolSlot();
    if (pool && batchesInFlight() == 0) {
        delete pool;  // waits for the threads to finish
        pool = nullptr;
    }
    // A finished thread may not have destroyed its own objects yet: its engine is ended
    // here, in order, instead.
    release_all_tesseract_engines();
}

void set_ocr_idle_timeout_for_testing(int ms)
{
    g_idleMs = ms;
    std::lock_guard<std::mutex> lock(poolMutex());
    if (QThreadPool* pool = poolSlot())
        pool->setExpiryTimeout(ms);
}

void ocr_pool_run(int n, const std::function<void(int)>& task, const std::atomic_bool* abandon,
                  const OcrPageProgress& progress, OcrPriority priority)
{
    const BatchInFlight inFlight;
    auto job = std::make_shared<PagesJob>();
    job->remaining = n;
    job->errors.resize(size_t(n));
    for (int i = 0; i < n; ++i) {
        startOnPool(
            [job, i, n, task, abandon, progress] {
                std::optional<QString> error;
                if (!job->stop && !(abandon && *abandon)) {
                    singleThreadedOpenMp();
                    try {
                        task(i);
                    } catch (const std::exception& e) {
                        error = core::errorText(e);
                    } catch (...) {
                        error = QStringLiteral("Erreur inconnue pendant l'OCR de la page %1.").arg(i + 1);
                    }
                }
                if (error)
                    job->stop = true;
#ifdef __GLIBC__
                // A page's image and Tesseract's work buffers are large; hand them back to the
                // system instead of letting every pool thread's heap keep its own high-water mark.
                malloc_trim(0);
#endif
                std::lock_guard<std::mutex> lock(job->m);
                job->errors[size_t(i)] = error;
                const int done = ++job->done;
                // Under the batch's lock: one call at a time, counts in increasing order.
                if (progress && !error)
                    progress(done, n);
                if (--job->remaining == 0)
                    job->cv.notify_all();
            },
            priority);
    }
    std::unique_lock<std::mutex> lock(job->m);
    job->cv.wait(lock, [&] { return job->remaining == 0; });
    for (int i = 0; i < n; ++i) {
        if (job->errors[size_t(i)])
            throw core::UserError(*job->errors[size_t(i)]);
    }
    if (abandon && *abandon)
        throw core::UserError(QStringLiteral("OCR interrompu."));
}

QString ocr_pdf_page_text(const QString& pdfPath, int index)
{
    QElapsedTimer t;
    t.start();
    const PopplerDocument doc(pdfPath);
    const GreyImage page = doc.renderGrey(index, kDpi, kMaxWidth);
    const qint64 renderMs = t.restart();
    QString text = grey_to_text_tesseract(page);
    // Where a page's time goes (QT_LOGGING_RULES="brievon.engines.debug=true").
    qCDebug(lcEngines) << "OCR page" << index + 1 << "of" << QFileInfo(pdfPath).fileName() << ": render" << renderMs
                       << "ms, recognise" << t.elapsed() << "ms";
    return text;
}

QStringList ocr_pdf_page_texts(const QString& pdfPath, const std::atomic_bool* abandon, const OcrPageProgress& progress,
                               OcrPriority priority)
{
    const int pages = pageCountOrThrow(PopplerDocument(pdfPath));
    // Each slot is written by its own page task only; ocr_pool_run's wait orders the reads.
    auto texts = std::make_shared<std::vector<QString>>(size_t(pages));
    ocr_pool_run(
        pages, [pdfPath, texts](int i) { (*texts)[size_t(i)] = ocr_pdf_page_text(pdfPath, i); }, abandon, progress,
        priority);
    return QStringList(texts->begin(), texts->end());
}

QString ocr_image_text(const RgbImage& image, int dpi, OcrPriority priority)
{
    QString text;
    ocr_pool_run(1, [&](int) { text = image_to_text_tesseract(image, dpi); }, nullptr, {}, priority);
    return text;
}

QString ocr_page_marked_text(const QStringList& pageTexts)
{
    QString out;
    for (int i = 0; i < pageTexts.size(); ++i)
        out += QStringLiteral("\n--- PAGE %1 ---\n").arg(i + 1) + pageTexts[i];
    return out;
}

QString ocr_pdf_text(const QString& pdfPath, const std::atomic_bool* abandon, OcrPriority priority)
{
    return ocr_page_marked_text(ocr_pdf_page_texts(pdfPath, abandon, {}, priority));
}

}  // namespace brv::engines
