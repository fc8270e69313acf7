#include "core/paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include "core/app_folders.h"
#include "core/errors.h"

namespace brv::core {

QString env(const char* name) { return qEnvironmentVariable(name); }

void setEnv(const char* name, const QString& value) { qputenv(name, value.toUtf8()); }

QString home_dir() { return QDir::homePath(); }

QString desktop_dir() { return QDir(home_dir()).filePath(QStringLiteral("Desktop")); }

QString _app_support_dir(const QString& appName)
{
    const QDir home(home_dir());
    const QString primary = home.filePath(QStringLiteral("Library/Application Support/") + appName);
    if (QDir().mkpath(primary) && QFileInfo(primary).isDir())
        return primary;
    const QString fallback = home.filePath(appName);
    if (QDir().mkpath(fallback) && QFileInfo(fallback).isDir())
        return fallback;
    throw UserError(QStringLiteral("Impossible de créer le dossier de support de l'application."),
                    primary + QStringLiteral(" ; ") + fallback);
}

QString config_path()
{
    const QString base = env("BRIEVON_BASE").trimmed();
    if (!base.isEmpty())
        return QDir(base).filePath(QStringLiteral("config/user_config.json"));
    if (uses_xdg_folders())
        return QDir(app_folders().config).filePath(QStringLiteral("user_config.json"));
    return QDir(home_dir()).filePath(QStringLiteral("brievon_local_config.json"));
}

QString window_state_path()
{
    return QFileInfo(config_path()).dir().filePath(QStringLiteral("window_state.json"));
}

QString config_dir()
{
    const QString base = env("BRIEVON_BASE").trimmed();
    if (!base.isEmpty())
        return QDir(base).filePath(QStringLiteral("config"));
    if (uses_xdg_folders())
        return app_folders().config;
    return QFileInfo(config_path()).absolutePath();
}

QString packaged_resources_dir_for(const QString& exeDir)
{
    if (exeDir.isEmpty())
        return {};
    const QDir parent(QFileInfo(exeDir).absolutePath());
    // macOS application bundle: Contents/MacOS/<exe> beside Contents/Resources.
    const QString resources = parent.filePath(QStringLiteral("Resources"));
    if (parent.dirName() == QLatin1String("Contents") && QFileInfo(resources).isDir())
        return resources;
    // Installed on Linux (a package or cmake --install): <prefix>/bin/<exe> beside
    // <prefix>/share/brievon.
    const QString shared = parent.filePath(QStringLiteral("share/brievon"));
    if (QDir(exeDir).dirName() == QLatin1String("bin") && QFileInfo(shared).isDir())
        return QDir::cleanPath(shared);
    return {};
}

QString packaged_resources_dir() { return packaged_resources_dir_for(QCoreApplication::applicationDirPath()); }

QString last_path_component(const QString& path)
{
    QString p = path;
    while (p.endsWith(QLatin1Char('/')))
        p.chop(1);
    while (p.endsWith(QLatin1Char('\\')))
        p.chop(1);
    const qsizetype cut = std::max(p.lastIndexOf(QLatin1Char('/')), p.lastIndexOf(QLatin1Char('\\')));
    return cut >= 0 ? p.mid(cut + 1) : p;
}

}  // namespace brv::core
