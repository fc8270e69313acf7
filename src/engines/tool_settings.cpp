#include "engines/tool_settings.h"

#include <QDir>
#include <vips/vips8>

#include "app_mail/core/paths.h"

namespace brv::engines {

void init_image_library(const char* argv0)
{
    static bool done = false;
    if (done)
        return;
    done = true;
    // libvips finds its HEIF loader (libheif) by itself once initialised.
    VIPS_INIT(argv0 ? argv0 : "brievon");
    vips_cache_set_max(0);
}

void apply_startup_tool_settings(bool packaged, const QString& resourcesDir)
{
    const QString path = core::env("PATH");
    if (packaged) {
        const QString tools = QDir(resourcesDir).filePath(QStringLiteral("Frameworks/bin"));
        core::setEnv("PATH", tools + QStringLiteral(":") + path);
        core::setEnv("TESSDATA_PREFIX", QDir(resourcesDir).filePath(QStringLiteral("tessdata")));
    } else {
        core::setEnv("PATH", QStringLiteral("/opt/homebrew/bin:/usr/local/bin:") + path);
    }
}

}  // namespace brv::engines
