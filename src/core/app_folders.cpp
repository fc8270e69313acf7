#include "core/app_folders.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QThread>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "core/errors.h"
#include "core/files.h"
#include "core/log.h"
#include "core/paths.h"

namespace brv::core {

namespace {

#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
constexpr bool kXdgPlatform = true;
#else
constexpr bool kXdgPlatform = false;
#endif

const QString kAppDir = QStringLiteral("brievon");
const QString kProfile = QStringLiteral("libreoffice_profile");

AppFolders underBase(const QString& base)
{
    const QDir b(base);
    return {base, b.filePath(QStringLiteral("config")), b.filePath(QStringLiteral("logs")), base};
}

QString errnoText(int e) { return QString::fromLocal8Bit(std::strerror(e)); }

// A copy of a file, a folder (with its content) or a link, as it is; false on any failure.
bool copyTree(const QString& from, const QString& to, QString* why)
{
    const QFileInfo src(from);
    if (src.isSymLink())
        return QFile::link(src.symLinkTarget(), to) || (*why = QStringLiteral("link ") + to, false);
    if (src.isFile()) {
        if (!QFile::copy(from, to) || QFileInfo(to).size() != src.size()) {
            *why = QStringLiteral("copy of ") + from;
            return false;
        }
        return true;
    }
    if (!QDir().mkpath(to)) {
        *why = QStringLiteral("folder ") + to;
        return false;
    }
    const QStringList names = QDir(from).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& n : names)
        if (!copyTree(QDir(from).filePath(n), QDir(to).filePath(n), why))
            return false;
    return true;
}

bool removeTree(const QString& path)
{
    const QFileInfo fi(path);
    if (fi.isDir() && !fi.isSymLink())
        return QDir(path).removeRecursively();
    return QFile::remove(path);
}

// Moves a file or folder to a name that does not exist yet: renamed when both are on one
// file system, otherwise copied beside the target, renamed into place, and only then
// removed at the source. On failure nothing has changed at either place.
bool moveTree(const QString& from, const QString& to, QString* why)
{
    if (QFileInfo::exists(to) || QFileInfo(to).isSymLink()) {
        *why = to + QStringLiteral(" exists");
        return false;
    }
    if (!QDir().mkpath(QFileInfo(to).absolutePath())) {
        *why = QStringLiteral("cannot create ") + QFileInfo(to).absolutePath();
        return false;
    }
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return true;
    if (errno != EXDEV) {
        *why = errnoText(errno);
        return false;
    }
    const QString part = to + QStringLiteral(".part-%1").arg(qint64(::getpid()));
    removeTree(part);
    if (!copyTree(from, part, why)) {
        removeTree(part);
        return false;
    }
    if (::rename(QFile::encodeName(part).constData(), QFile::encodeName(to).constData()) != 0) {
        *why = errnoText(errno);
        removeTree(part);
        return false;
    }
    if (!removeTree(from))
        qCWarning(lcCore) << "copied, but the old copy could not be removed:" << from;
    return true;
}

QString readmeText(const AppFolders& f)
{
    return QStringLiteral(
               "Brievon range désormais ses fichiers dans les dossiers standard du bureau Linux :\n\n"
               "  Réglages (user_config.json, clients_map.json, Gmail…) : %1\n"
               "  Journal (brievon.log) : %2\n"
               "  Cache (profil LibreOffice) : %3\n\n"
               "Les réglages de ce dossier y ont été déplacés : rien n'a été perdu.\n"
               "Les fichiers encore présents ici ne sont plus utilisés par Brievon ;\n"
               "vous pouvez supprimer ce dossier quand vous voulez.\n")
        .arg(f.config, f.logs, f.cache);
}

FolderMove runMove()
{
    FolderMove m;
    if (!uses_xdg_folders())
        return m;
    const QString old = legacy_support_dir();
    const AppFolders f = app_folders();
    const QDir o(old);
    const QString oldConfig = o.filePath(QStringLiteral("config")), oldLogs = o.filePath(QStringLiteral("logs"));
    auto due = [&] {
        return QFileInfo(old).isDir() && !QFileInfo::exists(f.config) && !QFileInfo(f.config).isSymLink()
               && (QFileInfo(oldConfig).isDir() || QFileInfo(oldLogs).isDir());
    };
    if (!due())
        return m;
    // Another Brievon (the window and the command line started together) may be moving it.
    LockFile::Result taken = LockFile::Result::Failed;
    std::unique_ptr<LockFile> lock;
    for (int i = 0; i < 200; ++i) {
        lock = LockFile::tryTake(o.filePath(QStringLiteral(".brievon-move.lock")), &taken);
        if (taken != LockFile::Result::Busy)
            break;
        QThread::msleep(50);
    }
    if (!due())
        return m;
    m.attempted = true;
    if (taken != LockFile::Result::Taken)
        m.notes << QStringLiteral("no lock for the move of %1; moving all the same").arg(old);

    // 1. The configuration folder, whole.
    QString why;
    if (QFileInfo(oldConfig).isDir()) {
        if (!moveTree(oldConfig, f.config, &why)) {
            m.ok = false;
            m.notes << QStringLiteral("settings not moved from %1 to %2 (%3): %1 stays in use").arg(old, f.config, why);
            setEnv("BRIEVON_BASE", old);
            return m;
        }
        m.notes << QStringLiteral("settings moved: %1 -> %2").arg(oldConfig, f.config);
    } else if (!QDir().mkpath(f.config)) {
        m.ok = false;
        m.notes << QStringLiteral("cannot create %1: %2 stays in use").arg(f.config, old);
        setEnv("BRIEVON_BASE", old);
        return m;
    }
    // 2. The README that points to the new places.
    if (!writeFileAtomically(o.filePath(QStringLiteral("README.txt")), readmeText(f).toUtf8()))
        m.notes << QStringLiteral("README.txt not written in %1").arg(old);
    // 3. The log files, one by one (a newer log of the same name is not replaced).
    if (QFileInfo(oldLogs).isDir()) {
        QDir().mkpath(f.logs);
        const QStringList names = QDir(oldLogs).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
        for (const QString& n : names) {
            const QString to = QDir(f.logs).filePath(n);
            if (moveTree(QDir(oldLogs).filePath(n), to, &why))
                m.notes << QStringLiteral("log moved: %1").arg(to);
            else
                m.notes << QStringLiteral("log %1 left in %2 (%3)").arg(n, oldLogs, why);
        }
        QDir(old).rmdir(QStringLiteral("logs"));   // only when empty
    }
    // 4. The LibreOffice profile (a cache: left in place when it cannot move).
    const QString oldProfile = o.filePath(kProfile);
    if (QFileInfo(oldProfile).isDir()) {
        const QString to = QDir(f.cache).filePath(kProfile);
        if (moveTree(oldProfile, to, &why))
            m.notes << QStringLiteral("LibreOffice profile moved: %1").arg(to);
        else
            m.notes << QStringLiteral("LibreOffice profile left in %1 (%2)").arg(oldProfile, why);
    }
    lock.reset();
    QFile::remove(o.filePath(QStringLiteral(".brievon-move.lock")));
    return m;
}

}  // namespace

QString xdg_base_dir(const char* variable, const QString& homeRelativeDefault)
{
    const QString v = env(variable);
    if (!v.isEmpty() && QDir::isAbsolutePath(v))
        return QDir::cleanPath(v);
    return QDir::cleanPath(QDir(home_dir()).filePath(homeRelativeDefault));
}

bool uses_xdg_folders() { return kXdgPlatform && env("BRIEVON_BASE").trimmed().isEmpty(); }

QString legacy_support_dir() { return QDir(home_dir()).filePath(QStringLiteral("Library/Application Support/Brievon")); }

AppFolders app_folders()
{
    const QString base = env("BRIEVON_BASE").trimmed();
    if (!base.isEmpty())
        return underBase(base);
    if (!kXdgPlatform)
        return underBase(legacy_support_dir());
    return {QString(), QDir(xdg_base_dir("XDG_CONFIG_HOME", QStringLiteral(".config"))).filePath(kAppDir),
            QDir(xdg_base_dir("XDG_STATE_HOME", QStringLiteral(".local/state"))).filePath(kAppDir),
            QDir(xdg_base_dir("XDG_CACHE_HOME", QStringLiteral(".cache"))).filePath(kAppDir)};
}

FolderMove move_legacy_support_folder() { return runMove(); }

AppFolders prepare_app_folders()
{
    const FolderMove moved = move_legacy_support_folder();
    for (const QString& note : moved.notes)
        qCInfo(lcCore).noquote() << note;
    // macOS and Windows: the support folder (home/Brievon when Library cannot be made).
    if (!kXdgPlatform && env("BRIEVON_BASE").trimmed().isEmpty())
        setEnv("BRIEVON_BASE", _app_support_dir(QStringLiteral("Brievon")));
    const AppFolders f = app_folders();
    if (!QDir().mkpath(f.config) || !QFileInfo(f.config).isDir())
        throw UserError(QStringLiteral("Impossible de créer le dossier de support de l'application."), f.config);
    if (!f.base.isEmpty())
        setEnv("BRIEVON_BASE", f.base);
    setEnv("BRIEVON_CONFIG", f.config);
    // Qt's own settings (the file chooser's folder history and view) beside ours.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, f.config);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, f.config);
    return f;
}

}  // namespace brv::core
