#include "app_mail/core/files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QTemporaryFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace brv::core {

bool writeFileAtomically(const QString& path, const QByteArray& bytes)
{
    const QFileInfo fi(path);
    if (!QDir().mkpath(fi.absolutePath()))
        return false;
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    // flush() before commit(): a small write sits in the buffer, and a failure to write it out
    // at commit (full disk, size limit) would otherwise still replace the file with an empty one.
    if (f.write(bytes) != bytes.size() || !f.flush()) {
        f.cancelWriting();
        return false;
    }
    return f.commit();
}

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

// A published output gets the permissions of any new file (0666 less the umask), not the
// owner-only ones of the temporary file it starts as.
void giveNewFilePermissions(QTemporaryFile& tmp)
{
#ifndef Q_OS_WIN
    mode_t mask = 022;
    QFile status(QStringLiteral("/proc/self/status"));
    bool found = false;
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("Umask:")) {
                bool ok = false;
                const uint m = line.mid(6).trimmed().toUInt(&ok, 8);
                if (ok) {
                    mask = mode_t(m);
                    found = true;
                }
                break;
            }
        }
    }
    if (!found) {
        mask = ::umask(022);
        ::umask(mask);
    }
    ::fchmod(tmp.handle(), 0666 & ~mask);
#else
    Q_UNUSED(tmp);
#endif
}

// Links tmp to a free name; returns the name taken or "".
QString linkToFreeName(const QString& folder, const NameForAttempt& name, const QString& tmp)
{
    const QDir dir(folder);
    for (int n = 0; n < kMaxAttempts; ++n) {
        const QString target = dir.filePath(name(n));
#ifdef Q_OS_WIN
        if (MoveFileExW(reinterpret_cast<LPCWSTR>(QDir::toNativeSeparators(tmp).utf16()),
                        reinterpret_cast<LPCWSTR>(QDir::toNativeSeparators(target).utf16()), 0))
            return target;
        if (GetLastError() == ERROR_ALREADY_EXISTS || GetLastError() == ERROR_FILE_EXISTS)
            continue;
        return {};
#else
        if (::link(QFile::encodeName(tmp).constData(), QFile::encodeName(target).constData()) == 0) {
            QFile::remove(tmp);
            return target;
        }
        if (errno == EEXIST)
            continue;
        if (errno == EPERM || errno == ENOTSUP || errno == EOPNOTSUPP) {
            // File systems without hard links: exclusive create, then rename over the empty file.
            const int fd = ::open(QFile::encodeName(target).constData(), O_CREAT | O_EXCL | O_WRONLY, 0644);
            if (fd < 0) {
                if (errno == EEXIST)
                    continue;
                return {};
            }
            ::close(fd);
            if (::rename(QFile::encodeName(tmp).constData(), QFile::encodeName(target).constData()) == 0)
                return target;
            QFile::remove(target);
            return {};
        }
        return {};
#endif
    }
    return {};
}

}  // namespace

QString publishUniqueBytes(const QString& folder, const NameForAttempt& name, const QByteArray& bytes)
{
    if (!QDir().mkpath(folder))
        return {};
    QTemporaryFile tmp(QDir(folder).filePath(QStringLiteral(".brvtmp_XXXXXX")));
    tmp.setAutoRemove(true);
    if (!tmp.open())
        return {};
    giveNewFilePermissions(tmp);
    if (tmp.write(bytes) != bytes.size() || !tmp.flush())
        return {};
    tmp.close();
    const QString result = linkToFreeName(folder, name, tmp.fileName());
    return result;  // the temporary name is removed by QTemporaryFile when still there
}

QString publishUniqueFile(const QString& folder, const NameForAttempt& name, const QString& sourcePath)
{
    if (!QDir().mkpath(folder))
        return {};
    QFile src(sourcePath);
    if (!src.open(QIODevice::ReadOnly))
        return {};
    QTemporaryFile tmp(QDir(folder).filePath(QStringLiteral(".brvtmp_XXXXXX")));
    tmp.setAutoRemove(true);
    if (!tmp.open())
        return {};
    giveNewFilePermissions(tmp);
    char buf[1 << 16];
    for (;;) {
        const qint64 n = src.read(buf, sizeof buf);
        if (n < 0)
            return {};
        if (n == 0)
            break;
        if (tmp.write(buf, n) != n)
            return {};
    }
    if (!tmp.flush())
        return {};
    tmp.close();
    return linkToFreeName(folder, name, tmp.fileName());
}

QString createUniqueEmptyFile(const QString& folder, const NameForAttempt& name)
{
    if (!QDir().mkpath(folder))
        return {};
    const QDir dir(folder);
    for (int n = 0; n < kMaxAttempts; ++n) {
        const QString target = dir.filePath(name(n));
        QFile f(target);
        if (f.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            return target;
        if (!QFileInfo::exists(target))
            return {};
    }
    return {};
}

QString makePrivateTempDir(const QString& prefix)
{
    // A blank or relative TMPDIR would put private folders in the current folder.
    QString base = QDir::tempPath();
    if (base.isEmpty() || QDir::isRelativePath(base) || !QFileInfo(base).isDir())
        base = QDir::rootPath() + QStringLiteral("tmp");
    QTemporaryDir d(QDir(base).filePath(prefix + QStringLiteral("XXXXXX")));
    if (!d.isValid())
        return {};
    d.setAutoRemove(false);
    QFile::setPermissions(d.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return d.path();
}

}  // namespace brv::core
