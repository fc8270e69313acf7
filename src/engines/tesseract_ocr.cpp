#include "engines/tesseract_ocr.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <atomic>
#include <utility>
#include <memory>
#include <mutex>
#include <vector>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <tesseract/baseapi.h>
#include <tesseract/renderer.h>

#include "core/errors.h"
#include "core/paths.h"
#include "engines/poppler.h"

namespace brv::engines {

namespace {

const char* kLanguage = "fra";

QString packagedDataDir()
{
    static const QStringList dirs{
        QStringLiteral("/usr/share/tesseract-ocr/5/tessdata"), QStringLiteral("/usr/share/tesseract-ocr/4.00/tessdata"),
        QStringLiteral("/usr/share/tessdata"), QStringLiteral("/usr/local/share/tessdata"),
        QStringLiteral("/opt/homebrew/share/tessdata")};
    for (const QString& d : dirs)
        if (QFileInfo(QDir(d).filePath(QStringLiteral("fra.traineddata"))).isFile())
            return d;
    return {};
}

// One engine per thread. The thread's holder owns it, and a process-wide list knows
// every engine, so that release_all_tesseract_engines can end them in order before the
// program's globals go (a thread's own objects are destroyed only after the thread is
// reported finished, which can be after the library's caches are gone). The engine's
// mutex is held while it works; it is uncontended but for that release.
struct Engine {
    std::mutex m;
    std::atomic_bool atWork{false};  // a page is being read
    std::unique_ptr<tesseract::TessBaseAPI> api;
    QString dataDir;  // the folder the engine was started with

    void endLocked()
    {
        if (!api)
            return;
        api->End();
        api.reset();
        // The dictionaries no engine uses any more leave Tesseract's process-wide cache.
        tesseract::TessBaseAPI::ClearPersistentCache();
#ifdef __GLIBC__
        // The engine's models and buffers are large: give the pages back to the system.
        malloc_trim(0);
#endif
    }
};

std::mutex& registryMutex()
{
    static auto* m = new std::mutex;
    return *m;
}
std::vector<std::shared_ptr<Engine>>& registry()
{
    static auto* r = new std::vector<std::shared_ptr<Engine>>;
    return *r;
}

struct ThreadEngine {
    std::shared_ptr<Engine> engine = std::make_shared<Engine>();
    ThreadEngine()
    {
        std::lock_guard<std::mutex> lock(registryMutex());
        registry().push_back(engine);
    }
    ~ThreadEngine()
    {
        {
            std::lock_guard<std::mutex> lock(engine->m);
            engine->endLocked();
        }
        std::lock_guard<std::mutex> lock(registryMutex());
        auto& r = registry();
        r.erase(std::remove(r.begin(), r.end(), engine), r.end());
    }
};

Engine& threadEngine()
{
    thread_local ThreadEngine holder;
    return *holder.engine;
}

// The calling thread's engine, started for dataDir, locked for the caller's use.
struct EngineUse {
    explicit EngineUse(Engine& e) : lock(e.m), engine(&e) { e.atWork = true; }
    ~EngineUse()
    {
        if (engine)
            engine->atWork = false;
    }
    EngineUse(EngineUse&& o) noexcept : lock(std::move(o.lock)), api(o.api), engine(std::exchange(o.engine, nullptr)) {}
    EngineUse& operator=(EngineUse&&) = delete;

    std::unique_lock<std::mutex> lock;
    tesseract::TessBaseAPI* api = nullptr;
    Engine* engine = nullptr;
};

EngineUse engineFor(const QString& dataDir)
{
    Engine& e = threadEngine();
    EngineUse use(e);
    if (e.api && e.dataDir == dataDir) {
        use.api = e.api.get();
        return use;
    }
    e.endLocked();
    const QString traineddata = QDir(dataDir).filePath(QStringLiteral("fra.traineddata"));
    if (dataDir.isEmpty() || !QFileInfo(traineddata).isFile())
        throw core::UserError(
            QStringLiteral("Données de langue Tesseract introuvables : fra.traineddata (dossier : %1).\n"
                           "Installe les données françaises de Tesseract (paquet tesseract-ocr-fra) "
                           "ou indique leur dossier dans TESSDATA_PREFIX.")
                .arg(dataDir.isEmpty() ? QStringLiteral("—") : QDir::toNativeSeparators(dataDir)));
    auto api = std::make_unique<tesseract::TessBaseAPI>();
    const QByteArray path = QFile::encodeName(dataDir);
    if (api->Init(path.constData(), kLanguage, tesseract::OEM_DEFAULT) != 0)
        throw core::UserError(QStringLiteral("Tesseract n'a pas pu démarrer avec la langue fra (%1).")
                                  .arg(QDir::toNativeSeparators(traineddata)));
    // The second, inverted pass over badly read lines costs time for no gain on scans.
    api->SetVariable("tessedit_do_invert", "0");
    e.api = std::move(api);
    e.dataDir = dataDir;
    use.api = e.api.get();
    return use;
}

}  // namespace

QString tesseract_data_dir()
{
    const QString prefix = core::env("TESSDATA_PREFIX").trimmed();
    if (!prefix.isEmpty()) {
        // Tesseract 4+ reads the folder itself; an older layout has tessdata/ beneath it.
        if (!QFileInfo(QDir(prefix).filePath(QStringLiteral("fra.traineddata"))).isFile()
            && QFileInfo(QDir(prefix).filePath(QStringLiteral("tessdata/fra.traineddata"))).isFile())
            return QDir(prefix).filePath(QStringLiteral("tessdata"));
        return prefix;
    }
    return packagedDataDir();
}

namespace {

// Sets the page on the thread's engine (api left null for an empty image).
EngineUse prepare(const QByteArray& pixels, int width, int height, int bytesPerPixel, int stride, int dpi)
{
    EngineUse use = engineFor(tesseract_data_dir());
    tesseract::TessBaseAPI& api = *use.api;
    if (width <= 0 || height <= 0 || pixels.size() < qsizetype(stride) * height) {
        use.api = nullptr;
        return use;
    }
    api.SetPageSegMode(tesseract::PSM_AUTO);
    api.SetImage(reinterpret_cast<const unsigned char*>(pixels.constData()), width, height, bytesPerPixel, stride);
    if (dpi > 0)
        api.SetSourceResolution(dpi);
    return use;
}

QString takeText(tesseract::TessBaseAPI& api)
{
    char* text = api.GetUTF8Text();
    if (!text) {
        api.Clear();
        throw core::UserError(QStringLiteral("Tesseract n'a pas pu lire l'image."));
    }
    const QString out = QString::fromUtf8(text);
    delete[] text;
    api.Clear();
    return out;
}

}  // namespace

QString image_to_text_tesseract(const RgbImage& image, int dpi)
{
    const EngineUse use = prepare(image.pixels, image.width, image.height, 3, image.stride(), dpi);
    return use.api ? takeText(*use.api) : QString();
}

QString grey_to_text_tesseract(const GreyImage& image)
{
    const EngineUse use = prepare(image.pixels, image.width, image.height, 1, image.stride, image.dpi);
    return use.api ? takeText(*use.api) : QString();
}

QString grey_to_text_pdf_tesseract(const GreyImage& image, const QString& pdfPath)
{
    const EngineUse use = prepare(image.pixels, image.width, image.height, 1, image.stride, image.dpi);
    tesseract::TessBaseAPI* api = use.api;
    if (!api)
        throw core::UserError(QStringLiteral("Page vide : rien à reconnaître."));
    if (api->Recognize(nullptr) < 0) {
        api->Clear();
        throw core::UserError(QStringLiteral("Tesseract n'a pas pu lire la page."));
    }
    // The renderer adds ".pdf" to the base it is given.
    QString base = pdfPath;
    if (base.endsWith(QLatin1String(".pdf")))
        base.chop(4);
    bool ok = false;
    {
        const QByteArray baseName = QFile::encodeName(base);
        const QByteArray dataDir = QFile::encodeName(tesseract_data_dir());
        tesseract::TessPDFRenderer renderer(baseName.constData(), dataDir.constData(), /*textonly=*/true);
        ok = renderer.happy() && renderer.BeginDocument("") && renderer.AddImage(api) && renderer.EndDocument();
    }
    if (!ok) {
        api->Clear();
        throw core::UserError(QStringLiteral("Tesseract n'a pas pu écrire la couche de texte de la page."),
                              QStringLiteral("TessPDFRenderer failed for %1").arg(pdfPath));
    }
    return takeText(*api);
}

void release_thread_engine()
{
    Engine& e = threadEngine();
    std::lock_guard<std::mutex> lock(e.m);
    e.endLocked();
}

int live_tesseract_engines()
{
    std::vector<std::shared_ptr<Engine>> all;
    {
        std::lock_guard<std::mutex> lock(registryMutex());
        all = registry();
    }
    int n = 0;
    for (const std::shared_ptr<Engine>& e : all) {
        std::lock_guard<std::mutex> lock(e->m);
        n += e->api ? 1 : 0;
    }
    return n;
}

void release_all_tesseract_engines()
{
    std::vector<std::shared_ptr<Engine>> all;
    {
        std::lock_guard<std::mutex> lock(registryMutex());
        all = registry();
    }
    for (const std::shared_ptr<Engine>& e : all) {
        if (e->atWork)
            continue;  // an engine at work is left to its thread
        // Waits when the engine's own thread is ending it right now.
        std::lock_guard<std::mutex> lock(e->m);
        e->endLocked();
    }
}

}  // namespace brv::engines
