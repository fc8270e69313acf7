#include "filing/file_open.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QSet>

#include "core/dialogs.h"
#include "core/files.h"
#include "core/errors.h"
#include "filing/log.h"
#include "mail/shown_text.h"

namespace brv::filing {

bool _is_executable_type(const QString& path)
{
    // Windows runs "x.exe." and "x.exe " as x.exe.
    QString name = QFileInfo(path).fileName();
    while (name.endsWith(QLatin1Char('.')) || name.endsWith(QLatin1Char(' ')))
        name.chop(1);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString ext = dot >= 0 ? name.mid(dot + 1).toLower() : QString();
    static const QSet<QString> runnable{
        // Windows programs, installers, scripts and shortcuts.
        "exe", "com", "bat", "cmd", "msi", "msp", "mst", "scr", "pif", "cpl", "gadget", "application", "appref-ms",
        "js", "jse", "vbs", "vbe", "vb", "wsf", "wsc", "wsh", "ws", "ps1", "ps1xml", "ps2", "psc1", "psm1", "msh",
        "hta", "lnk", "url", "scf", "reg", "inf", "chm", "msc", "xll", "msix", "msixbundle", "appx", "appxbundle",
        "xbap", "jar", "jnlp",
        // Unix and macOS scripts, programs, packages and launchers.
        "sh", "bash", "zsh", "csh", "ksh", "fish", "command", "tool", "app", "desktop", "run", "appimage",
        "deb", "rpm", "apk", "flatpakref", "dmg", "pkg", "mpkg", "scpt", "workflow", "action",
        // Interpreted programs that a desktop may run when opened.
        "py", "pyw", "pyc", "pl", "rb", "php", "lua", "tcl"};
    if (!ext.isEmpty() && runnable.contains(ext))
        return true;
#ifndef Q_OS_WIN
    // An existing file (an absolute path) with the execute permission runs as a program.
    const QFileInfo fi(path);
    if (fi.isAbsolute() && fi.isFile() && fi.isExecutable())
        return true;
#endif
    return false;
}

bool refuse_executable(QWidget* parent, const QString& path)
{
    if (!_is_executable_type(path))
        return false;
    qCWarning(lcFiling) << "not opened, a type that can run code:" << QFileInfo(path).fileName();
    core::dialogs().warning(parent ? parent : core::_ui_dialog_parent(nullptr), QStringLiteral("Ouvrir"),
                            EXECUTABLE_REFUSED_TEXT);
    return true;
}

void _open_file_with_default_app(const QString& path)
{
    try {
        if (path.isEmpty())
            return;
        const QString abs = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
        if (!QFileInfo(abs).isFile())
            return;
        if (refuse_executable(nullptr, abs))
            return;
        core::dialogs().openFileWithDefaultApp(abs);
    } catch (...) {
        core::log_current_failure(lcFiling(), "file opening");
    }
}

void nettoyer_tmp_pj(int max_jours)
{
    try {
        const QDir tmp(QDir::tempPath());
        const QDateTime limit = QDateTime::currentDateTimeUtc().addSecs(-qint64(max_jours) * 86400);
        const QFileInfoList entries =
            tmp.entryInfoList({TMP_PJ_PREFIX + QLatin1Char('*')}, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
        for (const QFileInfo& fi : entries) {
            if (!fi.fileName().startsWith(TMP_PJ_PREFIX) || !fi.isDir() || fi.isSymLink())
                continue;
            if (fi.lastModified().toUTC() < limit)
                QDir(fi.absoluteFilePath()).removeRecursively();
        }
    } catch (...) {
        core::log_current_failure(lcFiling(), "old attachment folders clean-up");
    }
}

QString _new_tmp_pj_dir()
{
    try {
        return core::makePrivateTempDir(TMP_PJ_PREFIX);
    } catch (const core::UserError& e) {
        throw core::UserError(QStringLiteral("Dossier temporaire impossible à créer."), e.details());
    }
}

QString _safe_attachment_name(const QString& filename)
{
    QString name = mail::shown_text(filename);
    name.remove(QChar(0));
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const int slash = name.lastIndexOf(QLatin1Char('/'));
    if (slash >= 0)
        name = name.mid(slash + 1);
    if (name.trimmed().isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return QStringLiteral("piece_jointe");
    return name;
}

}  // namespace brv::filing
