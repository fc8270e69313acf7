#include "filing/file_open.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include "app_mail/core/dialogs.h"
#include "app_mail/core/files.h"
#include "app_mail/core/errors.h"
#include "filing/log.h"

namespace brv::filing {

void _open_file_with_default_app(const QString& path)
{
    try {
        if (path.isEmpty())
            return;
        const QString abs = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
        if (!QFileInfo(abs).isFile())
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
    QString name = filename;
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
