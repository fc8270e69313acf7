#include "filing/case_lock.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>

#include <map>
#include <mutex>

#include "core/dialogs.h"
#include "core/progress.h"
#include "filing/log.h"

namespace brv::filing {

QString case_lock_path(const QString& dossier) { return QDir(dossier).filePath(QStringLiteral(".rangement_en_cours.lock")); }

namespace {

// The locks this process holds, by path: a run of this process that comes back to a folder
// it already holds (one step after the other on the UI thread) shares the lock instead of
// waiting for itself.
std::mutex& heldMutex()
{
    static std::mutex m;
    return m;
}
std::map<QString, std::weak_ptr<core::LockFile>>& heldLocks()
{
    static std::map<QString, std::weak_ptr<core::LockFile>> m;
    return m;
}

}  // namespace

HeldLock wait_for_lock(const QString& lockPath, QWidget* owner, const QString& title, const QString& waitText)
{
    HeldLock held;
    const QString key = QDir::cleanPath(QFileInfo(lockPath).absoluteFilePath());
    {
        std::lock_guard<std::mutex> guard(heldMutex());
        if (auto mine = heldLocks()[key].lock()) {
            held.lock = mine;
            return held;
        }
    }
    auto remember = [&key](const std::shared_ptr<core::LockFile>& lock) {
        if (!lock)
            return;
        std::lock_guard<std::mutex> guard(heldMutex());
        heldLocks()[key] = lock;
    };
    core::LockFile::Result r = core::LockFile::Result::Failed;
    held.lock = core::LockFile::tryTake(lockPath, &r);
    remember(held.lock);
    if (r == core::LockFile::Result::Failed)
        qCWarning(lcFiling) << "no lock file can be made, going on without one:" << lockPath;
    if (r != core::LockFile::Result::Busy)
        return held;

    qCInfo(lcFiling) << "waiting for the run that holds" << lockPath;
    const bool window = qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
    if (!window)
        core::dialogs().info(owner, title, waitText);
    auto taken = core::runWithProgress(owner, core::JobOptions{title, waitText, window}, [lockPath](core::JobProgress& p) {
        std::shared_ptr<core::LockFile> lock;
        core::LockFile::Result res = core::LockFile::Result::Busy;
        while (res == core::LockFile::Result::Busy && !p.cancelRequested())
            lock = core::LockFile::take(lockPath, 250, &res, &p.cancelFlag());
        return std::make_pair(lock, res);
    });
    held.lock = taken.first;
    held.cancelled = !held.lock && taken.second == core::LockFile::Result::Busy;
    remember(held.lock);
    return held;
}

HeldLock lock_case_folder(const QString& dossier, QWidget* owner)
{
    return wait_for_lock(case_lock_path(dossier), owner, QStringLiteral("Étape 3"),
                         QStringLiteral("Un autre rangement est en cours dans ce dossier :\n") + QDir::toNativeSeparators(dossier) +
                             QStringLiteral("\n\nLe rangement reprendra dès qu'il sera terminé."));
}

std::unique_ptr<core::LockFile> try_lock_case_folder(const QString& dossier)
{
    core::LockFile::Result r = core::LockFile::Result::Failed;
    return core::LockFile::tryTake(case_lock_path(dossier), &r);
}

}  // namespace brv::filing
