#include "core/files.h"

#include "core/errors.h"
#include "core/log.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSet>
#include <QThread>
#include <QTemporaryDir>
#include <QTemporaryFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef Q_OS_WIN
#include <io.h>
#include <windows.h>
#endif

namespace brv::core {

QString fitFileNameStem(const QString& stem, const QString& tail)
{
    constexpr qsizetype kMaxNameBytes = 255;
    const qsizetype room = kMaxNameBytes - tail.toUtf8().size();
    if (stem.toUtf8().size() <= room)
        return stem;
    QString s = stem;
    while (!s.isEmpty() && s.toUtf8().size() > room) {
        const bool pair = s.size() >= 2 && s.back().isLowSurrogate() && s.at(s.size() - 2).isHighSurrogate();
        s.chop(pair ? 2 : 1);
    }
    return s;
}

NameForAttempt numberedName(const QString& stem, const QString& ext, int firstSuffix)
{
    return [stem, ext, firstSuffix](int attempt) {
        if (attempt == 0)
            return fitFileNameStem(stem, ext) + ext;
        const QString tail = QStringLiteral("_%1").arg(firstSuffix + attempt - 1) + ext;
        return fitFileNameStem(stem, tail) + tail;
    };
}

namespace {

constexpr int kMaxAttempts = 100000;

#ifndef Q_OS_WIN
// The process's file creation mask, read without changing it where the system allows.
mode_t currentUmask()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("Umask:")) {
                bool ok = false;
                const uint m = line.mid(6).trimmed().toUInt(&ok, 8);
                if (ok)
                    return mode_t(m);
                break;
            }
        }
    }
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

// A published output gets the permissions of any new file (0666 less the umask), not the
// owner-only ones of the temporary file it starts as.
void giveNewFilePermissions(QTemporaryFile& tmp)
{
    ::fchmod(tmp.handle(), 0666 & ~currentUmask());
}

#else
void giveNewFilePermissions(QTemporaryFile&) {}
#endif

// The content reaches the disk before the file takes its final name, so that a crash
// leaves the old file or the new one, never a named empty one.
bool syncToDisk(QFileDevice& f)
{
    if (!f.flush())
        return false;
#ifdef Q_OS_WIN
    return FlushFileBuffers(reinterpret_cast<HANDLE>(_get_osfhandle(f.handle()))) != 0;
#else
    return ::fsync(f.handle()) == 0;
#endif
}

// The new name itself is made durable by syncing the folder (best effort).
void syncFolder(const QString& folder)
{
#ifndef Q_OS_WIN
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
#else
    Q_UNUSED(folder);
#endif
}

// A temporary file beside the final name, ready to be written.
bool openBeside(QTemporaryFile& tmp, const QString& folder)
{
    tmp.setFileTemplate(QDir(folder).filePath(QStringLiteral(".brvtmp_XXXXXX")));
    tmp.setAutoRemove(true);
    return tmp.open();
}

// Renames tmp over target (replacing a file or a link there, never writing through it).
bool renameOver(const QString& tmp, const QString& target)
{
#ifdef Q_OS_WIN
    return MoveFileExW(reinterpret_cast<LPCWSTR>(QDir::toNativeSeparators(tmp).utf16()),
                       reinterpret_cast<LPCWSTR>(QDir::toNativeSeparators(target).utf16()),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
#else
    return ::rename(QFile::encodeName(tmp).constData(), QFile::encodeName(target).constData()) == 0;
#endif
}

// The names of folder's entries, folded to one letter case.
QSet<QString> foldedNames(const QString& folder)
{
    QSet<QString> out;
    for (const QString& n : QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
        out.insert(n.toCaseFolded());
    return out;
}

#ifndef Q_OS_WIN
// rename() that refuses to replace: 0, or -1 with errno (EEXIST: taken; EINVAL, ENOSYS,
// ENOTSUP: the file system cannot tell).
int renameNoReplace(const QByteArray& from, const QByteArray& to)
{
#if defined(__linux__) && defined(RENAME_NOREPLACE)
    return ::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE);
#else
    errno = ENOSYS;
    return -1;
#endif
}

bool noHardLinks(int err) { return err == EPERM || err == ENOTSUP || err == EOPNOTSUPP || err == ENOSYS; }
bool noRenameCheck(int err) { return err == EINVAL || err == ENOSYS || err == ENOTSUP || err == EOPNOTSUPP; }
#endif

// Links tmp to a free name; returns the name taken or "". A name function that returns ""
// ends the search. A name that another entry takes in another letter case is skipped.
QString linkToFreeName(const QString& folder, const NameForAttempt& name, const QString& tmp)
{
    const QDir dir(folder);
    const QSet<QString> taken = foldedNames(folder);
#ifndef Q_OS_WIN
    const QByteArray from = QFile::encodeName(tmp);
    bool links = true;
#endif
    for (int n = 0; n < kMaxAttempts; ++n) {
        const QString candidate = name(n);
        if (candidate.isEmpty())
            return {};
        if (taken.contains(candidate.toCaseFolded()))
            continue;
        const QString target = dir.filePath(candidate);
#ifdef Q_OS_WIN
        if (MoveFileExW(reinterpret_cast<LPCWSTR>(QDir::toNativeSeparators(tmp).utf16()),
                        reinterpret_cast<LPCWSTR>(QDir::toNativeSeparators(target).utf16()), 0))
            return target;
        if (GetLastError() == ERROR_ALREADY_EXISTS || GetLastError() == ERROR_FILE_EXISTS)
            continue;
        return {};
#else
        const QByteArray to = QFile::encodeName(target);
        if (links) {
            if (::link(from.constData(), to.constData()) == 0) {
                QFile::remove(tmp);
                return target;
            }
            if (errno == EEXIST)
                continue;
            if (!noHardLinks(errno))
                return {};
            links = false;   // exFAT, FAT, some shares: the rename below from now on
        }
        // No hard links: the whole file takes the name in one rename, never over an entry.
        if (renameNoReplace(from, to) == 0)
            return target;
        if (errno == EEXIST)
            continue;
        if (!noRenameCheck(errno))
            return {};
        struct stat st {};
        if (::lstat(to.constData(), &st) == 0)
            continue;
        if (errno != ENOENT)
            return {};
        if (::rename(from.constData(), to.constData()) == 0)
            return target;
        return {};
#endif
    }
    return {};
}

}  // namespace

FileIdentity fileIdentity(const QString& path)
{
    FileIdentity id;
#ifndef Q_OS_WIN
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return id;
    id.exists = true;
    id.device = quint64(st.st_dev);
    id.inode = quint64(st.st_ino);
    id.size = qint64(st.st_size);
    id.changeNs = qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
#else
    const QFileInfo fi(path);
    if (!fi.exists() && !fi.isSymLink())
        return id;
    id.exists = true;
    id.size = fi.size();
    id.changeNs = fi.lastModified().toMSecsSinceEpoch() * 1000000;
#endif
    return id;
}

bool readRegularFile(const QString& path, QByteArray* out, qint64 maxBytes)
{
#ifndef Q_OS_WIN
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > maxBytes) {
        ::close(fd);
        return false;
    }
    QFile f;
    if (!f.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    *out = f.read(maxBytes);
    return true;
#else
    if (isLink(path) || !QFileInfo(path).isFile())
        return false;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly) || f.size() > maxBytes)
        return false;
    *out = f.read(maxBytes);
    return true;
#endif
}

bool isLink(const QString& path)
{
#ifndef Q_OS_WIN
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
#else
    const QFileInfo fi(path);
    return fi.isSymLink() || fi.isJunction() || fi.isShortcut();
#endif
}

bool writeFileAtomically(const QString& path, const QByteArray& bytes)
{
    const QFileInfo fi(path);
    const QString folder = fi.absolutePath();
    if (!QDir().mkpath(folder))
        return false;
    QTemporaryFile tmp;
    if (!openBeside(tmp, folder))
        return false;
#ifndef Q_OS_WIN
    // A settings file keeps the permissions it had (a link's target is not looked at).
    struct stat st {};
    if (::lstat(QFile::encodeName(fi.absoluteFilePath()).constData(), &st) == 0 && S_ISREG(st.st_mode))
        ::fchmod(tmp.handle(), st.st_mode & 07777);
    else
        giveNewFilePermissions(tmp);
#endif
    if (tmp.write(bytes) != bytes.size() || !syncToDisk(tmp))
        return false;
    tmp.close();
    if (!renameOver(tmp.fileName(), fi.absoluteFilePath()))
        return false;
    syncFolder(folder);
    return true;
}

PublishResult publishNewBytes(const QString& path, const QByteArray& bytes)
{
    const QFileInfo fi(path);
    if (fi.exists() || isLink(path) || nameTakenIgnoringCase(fi.absolutePath(), fi.fileName()))
        return PublishResult::Exists;
    const QString folder = fi.absolutePath();
    const QString name = fi.fileName();
    try {
        publishUniqueBytes(folder, [name](int attempt) { return attempt == 0 ? name : QString(); }, bytes);
        return PublishResult::Published;
    } catch (const UserError& e) {
        // The caller names the failure; a name taken meanwhile is no failure of the disk.
        qCDebug(lcCore) << "not published:" << path << e.details();
    }
    return (QFileInfo::exists(path) || isLink(path) || nameTakenIgnoringCase(folder, name)) ? PublishResult::Exists
                                                                                              : PublishResult::Failed;
}

namespace {
[[noreturn]] void publishFailed(const QString& folder, const char* step)
{
    throw UserError(QStringLiteral("Écriture impossible dans %1").arg(QDir::toNativeSeparators(folder)),
                    QString::fromLatin1(step));
}
}  // namespace

QString publishUniqueBytes(const QString& folder, const NameForAttempt& name, const QByteArray& bytes)
{
    if (!QDir().mkpath(folder))
        publishFailed(folder, "folder creation");
    QTemporaryFile tmp;
    if (!openBeside(tmp, folder))
        publishFailed(folder, "temporary file");
    giveNewFilePermissions(tmp);
    if (tmp.write(bytes) != bytes.size() || !syncToDisk(tmp))
        publishFailed(folder, "write");
    tmp.close();
    const QString result = linkToFreeName(folder, name, tmp.fileName());
    if (result.isEmpty())
        publishFailed(folder, "no free name");   // the temporary name is removed by QTemporaryFile
    syncFolder(folder);
    return result;
}

QString publishUniqueFile(const QString& folder, const NameForAttempt& name, const QString& sourcePath)
{
    if (!QDir().mkpath(folder))
        publishFailed(folder, "folder creation");
    QFile src(sourcePath);
    if (!src.open(QIODevice::ReadOnly))
        publishFailed(folder, "source not readable");
    QTemporaryFile tmp;
    if (!openBeside(tmp, folder))
        publishFailed(folder, "temporary file");
    giveNewFilePermissions(tmp);
    char buf[1 << 16];
    for (;;) {
        const qint64 n = src.read(buf, sizeof buf);
        if (n < 0)
            publishFailed(folder, "source read");
        if (n == 0)
            break;
        if (tmp.write(buf, n) != n)
            publishFailed(folder, "write");
    }
    if (!syncToDisk(tmp))
        publishFailed(folder, "write");
    tmp.close();
    const QString result = linkToFreeName(folder, name, tmp.fileName());
    if (result.isEmpty())
        publishFailed(folder, "no free name");
    syncFolder(folder);
    return result;
}

bool isPublishTempName(const QString& fileName) { return fileName.startsWith(QLatin1String(".brvtmp_")); }

int removePublishLeftovers(const QString& folder)
{
    int removed = 0;
    const QDir dir(folder);
    for (const QString& n : dir.entryList({QStringLiteral(".brvtmp_*")}, QDir::Files | QDir::Hidden | QDir::System)) {
        const QString p = dir.filePath(n);
        if (!isPublishTempName(n) || isLink(p) || !QFileInfo(p).isFile())
            continue;
        if (QFile::remove(p))
            ++removed;
        else
            qCWarning(lcCore) << "leftover not removed:" << p;
    }
    if (removed > 0)
        qCInfo(lcCore) << "removed" << removed << "leftover(s) of an interrupted write in" << folder;
    return removed;
}

bool nameTakenIgnoringCase(const QString& folder, const QString& name)
{
    return foldedNames(folder).contains(name.toCaseFolded());
}

bool isWindowsDeviceName(const QString& name)
{
    QString stem = name.section(QLatin1Char('.'), 0, 0);
    while (!stem.isEmpty() && stem.back() == QLatin1Char(' '))
        stem.chop(1);
    stem = stem.toUpper();
    static const QStringList plain{QStringLiteral("CON"), QStringLiteral("PRN"), QStringLiteral("AUX"), QStringLiteral("NUL")};
    if (plain.contains(stem))
        return true;
    if (stem.size() != 4 || !(stem.startsWith(QLatin1String("COM")) || stem.startsWith(QLatin1String("LPT"))))
        return false;
    const QChar d = stem.at(3);
    return (d >= QLatin1Char('1') && d <= QLatin1Char('9')) || d == QChar(0x00B9) || d == QChar(0x00B2) || d == QChar(0x00B3);
}

QString portableFileName(const QString& name)
{
    static const QString reserved = QStringLiteral("<>:\"/\\|?*");
    QString out;
    out.reserve(name.size());
    for (const QChar c : name) {
        const ushort u = c.unicode();
        out += (u < 0x20 || u == 0x7F || reserved.contains(c)) ? QLatin1Char('_') : c;
    }
    while (!out.isEmpty() && (out.back() == QLatin1Char(' ') || out.back() == QLatin1Char('.')))
        out.chop(1);
    if (!out.isEmpty() && isWindowsDeviceName(out)) {
        const qsizetype dot = out.indexOf(QLatin1Char('.'));
        if (dot < 0)
            out += QLatin1Char('_');
        else
            out.insert(dot, QLatin1Char('_'));
    }
    return out;
}

namespace {

enum class RenameResult { Done, Taken, Failed };

// Renames the folder from to to unless something is at to.
RenameResult renameNoReplace(const QString& from, const QString& to)
{
#ifdef Q_OS_WIN
    if (MoveFileExW(reinterpret_cast<LPCWSTR>(QDir::toNativeSeparators(from).utf16()),
                    reinterpret_cast<LPCWSTR>(QDir::toNativeSeparators(to).utf16()), MOVEFILE_WRITE_THROUGH))
        return RenameResult::Done;
    const DWORD e = GetLastError();
    return e == ERROR_ALREADY_EXISTS || e == ERROR_FILE_EXISTS ? RenameResult::Taken : RenameResult::Failed;
#else
    const QByteArray src = QFile::encodeName(from), dst = QFile::encodeName(to);
#ifdef Q_OS_LINUX
    if (::renameat2(AT_FDCWD, src.constData(), AT_FDCWD, dst.constData(), RENAME_NOREPLACE) == 0)
        return RenameResult::Done;
    if (errno == EEXIST)
        return RenameResult::Taken;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return RenameResult::Failed;
#endif
    // Without an exclusive rename: the name is taken first by an empty folder of ours,
    // which the rename then replaces (it refuses a folder that someone filled meanwhile).
    struct stat st {};
    if (::lstat(dst.constData(), &st) == 0)
        return RenameResult::Taken;
    if (::mkdir(dst.constData(), 0700) != 0)
        return errno == EEXIST ? RenameResult::Taken : RenameResult::Failed;
    if (::rename(src.constData(), dst.constData()) == 0)
        return RenameResult::Done;
    const bool filled = errno == ENOTEMPTY || errno == EEXIST;
    ::rmdir(dst.constData());
    return filled ? RenameResult::Taken : RenameResult::Failed;
#endif
}

}  // namespace

QString publishUniqueFolder(const QString& from, const QString& parent, const NameForAttempt& name)
{
    const QDir dir(parent);
#ifndef Q_OS_WIN
    // A published folder is open like any new folder, not private like the work folder it was.
    ::chmod(QFile::encodeName(from).constData(), 0777 & ~currentUmask());
#endif
    syncFolder(from);
    for (int n = 0; n < kMaxAttempts; ++n) {
        const QString candidate = name(n);
        if (candidate.isEmpty())
            break;
        const QString target = dir.filePath(candidate);
        switch (renameNoReplace(from, target)) {
        case RenameResult::Done:
            syncFolder(parent);
            return target;
        case RenameResult::Taken:
            continue;
        case RenameResult::Failed:
            throw UserError(QStringLiteral("Écriture impossible dans ") + QDir::toNativeSeparators(parent),
                            QStringLiteral("folder rename: ") + QString::fromLocal8Bit(std::strerror(errno)));
        }
    }
    throw UserError(QStringLiteral("Écriture impossible dans ") + QDir::toNativeSeparators(parent),
                    QStringLiteral("no free folder name"));
}

const QStringList& programTempPrefixes()
{
    static const QStringList prefixes{QStringLiteral("brvn_pdf_"), QStringLiteral("brvn_gs_"), QStringLiteral("brvpdf_"),
                                      QStringLiteral("brvmail_norm_"), QStringLiteral("BRVN_TMP_CREER_PDF_")};
    return prefixes;
}

namespace {
QString tempBase()
{
    // A blank or relative TMPDIR would put private folders in the current folder.
    QString base = QDir::tempPath();
    if (base.isEmpty() || QDir::isRelativePath(base) || !QFileInfo(base).isDir())
        base = QDir::rootPath() + QStringLiteral("tmp");
    return base;
}
}  // namespace

int removeStaleTempFolders(qint64 maxAgeSecs)
{
    int removed = 0;
    const QDateTime limit = QDateTime::currentDateTimeUtc().addSecs(-maxAgeSecs);
    QStringList ours;
    for (const QString& p : programTempPrefixes())
        ours << p + QLatin1Char('*');
    // Only the program's own names are looked at: the rest of the temporary folder is never stat'ed.
    const QDir base(tempBase());
    for (const QFileInfo& fi :
         base.entryInfoList(ours, QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks | QDir::Hidden | QDir::CaseSensitive)) {
        if (isLink(fi.absoluteFilePath()) || fi.lastModified().toUTC() > limit)
            continue;
#ifndef Q_OS_WIN
        if (fi.ownerId() != ::getuid())
            continue;
#endif
        // removeRecursively removes links inside, never what they point to.
        if (QDir(fi.absoluteFilePath()).removeRecursively())
            ++removed;
    }
    return removed;
}

std::unique_ptr<LockFile> LockFile::tryTake(const QString& path, Result* result)
{
    auto fail = [result](Result r) {
        if (result)
            *result = r;
        return std::unique_ptr<LockFile>();
    };
    std::unique_ptr<LockFile> lock(new LockFile);
    lock->path_ = path;
#ifndef Q_OS_WIN
    const QByteArray native = QFile::encodeName(path);
    for (int attempt = 0; attempt < 20; ++attempt) {
        // Read-only: a lock holds no file open for writing, so that nothing keeps the disk
        // from being remounted read-only (the kernel refuses while a writer is open).
        const int fd = ::open(native.constData(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0)
            return fail(Result::Failed);
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const bool busy = errno == EWOULDBLOCK;
            ::close(fd);
            return fail(busy ? Result::Busy : Result::Failed);
        }
        // The holder before us may have removed the file between our open and our lock:
        // the lock only counts on the file that is at the name now.
        struct stat held {}, named {};
        if (::fstat(fd, &held) == 0 && ::lstat(native.constData(), &named) == 0 && held.st_dev == named.st_dev
            && held.st_ino == named.st_ino) {
            lock->fd_ = fd;
            if (result)
                *result = Result::Taken;
            return lock;
        }
        ::close(fd);
    }
    return fail(Result::Failed);
#else
    auto* q = new QLockFile(path);
    q->setStaleLockTime(0);
    if (!q->tryLock(0)) {
        const bool busy = q->error() == QLockFile::LockFailedError;
        delete q;
        return fail(busy ? Result::Busy : Result::Failed);
    }
    lock->native_ = q;
    if (result)
        *result = Result::Taken;
    return lock;
#endif
}

std::unique_ptr<LockFile> LockFile::take(const QString& path, int timeoutMs, Result* result, const std::atomic_bool* cancel)
{
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        Result r = Result::Failed;
        auto lock = tryTake(path, &r);
        if (r != Result::Busy || clock.elapsed() >= timeoutMs || (cancel && cancel->load())) {
            if (result)
                *result = r;
            return lock;
        }
        QThread::msleep(20);
    }
}

void withLockFile(const QString& path, int timeoutMs, const std::function<void()>& fn)
{
    // Nested use on one thread runs under the lock already held.
    thread_local QSet<QString> held;
    if (held.contains(path)) {
        fn();
        return;
    }
    LockFile::Result r = LockFile::Result::Failed;
    std::unique_ptr<LockFile> lock = LockFile::take(path, timeoutMs, &r);
    if (!lock)
        qCWarning(lcCore) << (r == LockFile::Result::Busy ? "lock still held after the wait, going on:" : "no lock file can be made:")
                          << path;
    held.insert(path);
    struct Release {
        QString path;
        ~Release() { held.remove(path); }
    } release{path};
    fn();
}

LockFile::~LockFile()
{
#ifndef Q_OS_WIN
    if (fd_ >= 0) {
        // Removed while still held, so that no one takes a lock on a file about to go.
        ::unlink(QFile::encodeName(path_).constData());
        ::close(fd_);
    }
#else
    delete static_cast<QLockFile*>(native_);
#endif
}

QString makePrivateTempDir(const QString& prefix)
{
    const QString base = tempBase();
    QTemporaryDir d(QDir(base).filePath(prefix + QStringLiteral("XXXXXX")));
    if (!d.isValid())
        throw UserError(QStringLiteral("Impossible de créer un dossier temporaire."), d.errorString());
    d.setAutoRemove(false);
    QFile::setPermissions(d.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return d.path();
}

}  // namespace brv::core
