#include "filing/ocr_pages.h"

#include <QCoreApplication>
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

#include "app_mail/core/errors.h"
#include "engines/image_tools.h"
#include "engines/pdf_pages.h"
#include "engines/poppler.h"
#include "engines/tesseract_ocr.h"

namespace brv::filing {

namespace {

constexpr int kDpi = 200;
constexpr int kLightWidth = 2000;
constexpr int kLightQuality = 70;

// The pool lives as long as the application and its threads never expire, so each keeps
// its Tesseract engine from page to page and from run to run. When the application
// object goes away an idle pool is taken down (its threads end and free their engines);
// a busy one is left alone, so a run still going never holds the program back.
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

void releaseIdlePool()
{
    std::lock_guard<std::mutex> lock(poolMutex());
    QThreadPool*& pool = poolSlot();
    if (pool && pool->activeThreadCount() == 0) {
        delete pool;
        pool = nullptr;
    }
}

// Queues fn on the pool (created on first use).
void startOnPool(std::function<void()> fn)
{
    std::lock_guard<std::mutex> lock(poolMutex());
    QThreadPool*& pool = poolSlot();
    if (!pool) {
        pool = new QThreadPool;
        pool->setMaxThreadCount(ocr_pool_threads());
        pool->setExpiryTimeout(-1);
        static bool hooked = false;
        if (!hooked) {
            hooked = true;
            qAddPostRoutine(&releaseIdlePool);
        }
    }
    pool->start(std::move(fn));
}

// One PDF's pages in flight.
struct PagesJob {
    std::mutex m;
    std::condition_variable cv;
    int remaining = 0;
    int done = 0;
    QStringList texts;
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

QString recognise(const engines::RgbImage& page)
{
    singleThreadedOpenMp();
    const engines::RgbImage light = engines::_image_light(page, kLightWidth, kLightQuality);
    return engines::image_to_text_tesseract(light, kDpi);
}

// Runs pageTask(i) for i in [0, n) on the pool and waits for all of them.
QStringList runPages(int n, const std::function<QString(int)>& pageTask, const std::atomic_bool* abandon,
                     const OcrPageProgress& progress)
{
    auto job = std::make_shared<PagesJob>();
    job->remaining = n;
    job->texts = QStringList(n, QString());
    job->errors.resize(size_t(n));
    for (int i = 0; i < n; ++i) {
        startOnPool([job, i, n, pageTask, abandon, progress] {
            std::optional<QString> error;
            QString text;
            if (!job->stop && !(abandon && *abandon)) {
                try {
                    text = pageTask(i);
                } catch (const std::exception& e) {
                    error = core::errorText(e);
                } catch (...) {
                    error = QStringLiteral("Erreur inconnue pendant l'OCR de la page %1.").arg(i + 1);
                }
            }
            if (error)
                job->stop = true;
#ifdef __GLIBC__
            // A page's images and Tesseract's work buffers are large; hand them back to the
            // system instead of letting every pool thread's heap keep its own high-water mark.
            malloc_trim(0);
#endif
            int done = 0;
            {
                std::lock_guard<std::mutex> lock(job->m);
                job->texts[i] = text;
                job->errors[size_t(i)] = error;
                done = ++job->done;
            }
            if (progress && !error)
                progress(done, n);
            std::lock_guard<std::mutex> lock(job->m);
            if (--job->remaining == 0)
                job->cv.notify_all();
        });
    }
    std::unique_lock<std::mutex> lock(job->m);
    job->cv.wait(lock, [&] { return job->remaining == 0; });
    for (int i = 0; i < n; ++i) {
        if (job->errors[size_t(i)])
            throw core::UserError(*job->errors[size_t(i)]);
    }
    if (abandon && *abandon)
        throw core::UserError(QStringLiteral("OCR interrompu."));
    return job->texts;
}

}  // namespace

int ocr_pool_threads() { return std::max(1, QThread::idealThreadCount() - 1); }

QStringList ocr_pdf_page_texts(const QString& pdfPath, const std::atomic_bool* abandon, const OcrPageProgress& progress)
{
    int pages = -1;
    try {
        pages = engines::pdf_page_count(pdfPath);
    } catch (const std::exception&) {
        pages = -1;  // left to the renderer, which may still read it
    }
    if (pages > 0) {
        return runPages(
            pages,
            [pdfPath](int i) {
                std::vector<engines::RgbImage> imgs =
                    engines::pdf_to_images_poppler(pdfPath, kDpi, engines::PageRange{i + 1, i + 1});
                if (imgs.empty())
                    throw core::UserError(QStringLiteral("pdftoppm n'a produit aucune image (0 page ? PDF protégé ?)."));
                return recognise(imgs.front());
            },
            abandon, progress);
    }
    // Pages not countable (or none): the whole document through the renderer, which also
    // gives its own message for a PDF without any page.
    auto images = std::make_shared<std::vector<engines::RgbImage>>(engines::pdf_to_images_poppler(pdfPath, kDpi));
    return runPages(
        int(images->size()),
        [images](int i) {
            engines::RgbImage img = std::move((*images)[size_t(i)]);
            return recognise(img);
        },
        abandon, progress);
}

QString ocr_page_marked_text(const QStringList& pageTexts)
{
    QString out;
    for (int i = 0; i < pageTexts.size(); ++i)
        out += QStringLiteral("\n--- PAGE %1 ---\n").arg(i + 1) + pageTexts[i];
    return out;
}

QString ocr_pdf_text(const QString& pdfPath, const std::atomic_bool* abandon)
{
    return ocr_page_marked_text(ocr_pdf_page_texts(pdfPath, abandon));
}

}  // namespace brv::filing
