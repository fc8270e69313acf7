#include "engines/tool_settings.h"

#include <QDir>
#include <QFileInfo>
#include <mutex>
#include <vips/vips8>

#include "core/paths.h"

namespace brv::engines {

namespace {
std::mutex g_mutex;
QString g_tesseractCommand = QStringLiteral("tesseract");
}  // namespace

void init_image_library(const char* argv0)
{
    static bool done = false;
    if (done)
        return;
    done = true;
    // libvips finds its HEIF loader (libheif) by itself once initialised; it has no
    // warning for very large images, so nothing needs silencing.
    VIPS_INIT(argv0 ? argv0 : "brievon");
    vips_cache_set_max(0);
}

void apply_startup_tool_settings(bool packaged, const QString& resourcesDir)
{
    const QString path = core::env("PATH");
    const QString tools = QDir(resourcesDir).filePath(QStringLiteral("Frameworks/bin"));
    if (packaged) {
        // A bundle carries its own tools and language data; an installed Linux package
        // carries neither and relies on the system's (PATH and Tesseract's own folders).
        const QString tessdata = QDir(resourcesDir).filePath(QStringLiteral("tessdata"));
        if (QFileInfo(tools).isDir())
            core::setEnv("PATH", tools + QStringLiteral(":") + path);
        if (QFileInfo(tessdata).isDir())
            core::setEnv("TESSDATA_PREFIX", tessdata);
    } else {
        core::setEnv("PATH", QStringLiteral("/opt/homebrew/bin:/usr/local/bin:") + path);
    }

    QString command = QStringLiteral("tesseract");
#ifdef Q_OS_WIN
    const QString win = QStringLiteral("C:\\Program Files\\Tesseract-OCR\\tesseract.exe");
    if (QFileInfo(win).isFile())
        command = win;
#endif
    if (packaged) {
        const QString bundled = QDir(tools).filePath(QStringLiteral("tesseract"));
        if (QFileInfo(bundled).isFile())
            command = bundled;
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    g_tesseractCommand = command;
}

QString tesseract_command()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_tesseractCommand;
}

}  // namespace brv::engines
