#include "support/mounts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sys/mount.h>
#include <unistd.h>

namespace brv::test {

namespace {

const char kPrefix[] = "brvtest_mnt_";

// Mount points in use, for the exit and fatal-signal clean-up (fixed storage: the signal
// handler allocates nothing).
constexpr int kMaxMounts = 16;
char g_paths[kMaxMounts][4096];
std::atomic<bool> g_used[kMaxMounts];
std::mutex g_mutex;
std::atomic<int> g_counter{0};

void detachAll()
{
    for (int i = 0; i < kMaxMounts; ++i)
        if (g_used[i].load())
            ::umount2(g_paths[i], MNT_DETACH);
}

void onFatalSignal(int sig)
{
    detachAll();
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

void installCleanup()
{
    static std::once_flag once;
    std::call_once(once, [] {
        std::atexit(detachAll);
        for (int sig : {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGTERM, SIGINT, SIGHUP}) {
            struct sigaction sa {};
            sa.sa_handler = onFatalSignal;
            sigemptyset(&sa.sa_mask);
            sa.sa_flags = SA_RESETHAND | SA_NODEFER;
            ::sigaction(sig, &sa, nullptr);
        }
    });
}

int remember(const QString& path)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    const QByteArray p = QFile::encodeName(path);
    for (int i = 0; i < kMaxMounts; ++i) {
        if (!g_used[i].load() && p.size() < int(sizeof g_paths[i])) {
            std::memcpy(g_paths[i], p.constData(), size_t(p.size()) + 1);
            g_used[i].store(true);
            return i;
        }
    }
    return -1;
}

void forget(const QString& path)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    const QByteArray p = QFile::encodeName(path);
    for (int i = 0; i < kMaxMounts; ++i)
        if (g_used[i].load() && p == g_paths[i])
            g_used[i].store(false);
}

// Mount points of /proc/self/mountinfo (field 5, octal escapes undone).
QStringList mountPoints()
{
    QStringList out;
    QFile f(QStringLiteral("/proc/self/mountinfo"));
    if (!f.open(QIODevice::ReadOnly))
        return out;
    for (const QByteArray& line : f.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() < 5)
            continue;
        QByteArray p = fields[4];
        QByteArray decoded;
        for (int i = 0; i < p.size(); ++i) {
            if (p[i] == '\\' && i + 3 < p.size()) {
                decoded += char(p.mid(i + 1, 3).toInt(nullptr, 8));
                i += 3;
            } else {
                decoded += p[i];
            }
        }
        out << QFile::decodeName(decoded);
    }
    return out;
}

// Mounts left by test programs that died without their clean-up (killed outright).
void sweepStale()
{
    for (const QString& m : mountPoints()) {
        const qsizetype at = m.indexOf(QLatin1String(kPrefix));
        if (at < 0)
            continue;
        const qint64 pid = m.mid(at + qsizetype(sizeof kPrefix) - 1).section(QLatin1Char('_'), 0, 0).toLongLong();
        if (pid <= 0 || pid == ::getpid() || ::kill(pid_t(pid), 0) == 0 || errno != ESRCH)
            continue;
        ::umount2(QFile::encodeName(m).constData(), MNT_DETACH);
    }
}

bool run(const QString& program, const QStringList& args, QString* why, QString* out = nullptr)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        if (why)
            *why = program + QLatin1Char(' ') + args.join(QLatin1Char(' ')) + QStringLiteral(" : ") +
                   QString::fromLocal8Bit(p.readAll()).trimmed() + p.errorString();
        return false;
    }
    if (out)
        *out = QString::fromLocal8Bit(p.readAll()).trimmed();
    return true;
}

bool canMount(QString* why)
{
    if (::geteuid() != 0) {
        *why = QStringLiteral("mounting a test file system needs root");
        return false;
    }
    return true;
}

QString newPoint(const QString& parent)
{
    const QString p = QDir(parent).filePath(QStringLiteral("%1%2_%3").arg(QLatin1String(kPrefix)).arg(::getpid()).arg(g_counter++));
    QDir().mkpath(p);
    return QFileInfo(p).absoluteFilePath();
}

}  // namespace

bool TestMount::isMounted(const QString& path)
{
    const QString clean = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    return mountPoints().contains(clean);
}

std::unique_ptr<TestMount> TestMount::tmpfs(const QString& parent, qint64 bytes, QString* why)
{
    if (!canMount(why))
        return nullptr;
    installCleanup();
    sweepStale();
    std::unique_ptr<TestMount> m(new TestMount);
    m->path_ = newPoint(parent);
    if (remember(m->path_) < 0) {
        *why = QStringLiteral("too many test mounts");
        return nullptr;
    }
    if (!run(QStringLiteral("mount"), {"-t", "tmpfs", "-o", QStringLiteral("size=%1").arg(bytes), "tmpfs", m->path_}, why)) {
        forget(m->path_);
        return nullptr;
    }
    m->mounted_ = true;
    return m;
}

std::unique_ptr<TestMount> TestMount::exfat(const QString& parent, qint64 bytes, QString* why)
{
    if (!canMount(why))
        return nullptr;
    for (const char* tool : {"mkfs.exfat", "mount.exfat-fuse", "losetup"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool), {"/usr/sbin", "/sbin", "/usr/bin", "/bin"}).isEmpty()) {
            *why = QStringLiteral("%1 is missing (packages exfatprogs, exfat-fuse, fuse3)").arg(QString::fromLatin1(tool));
            return nullptr;
        }
    }
    if (!QFileInfo::exists(QStringLiteral("/dev/fuse"))) {
        *why = QStringLiteral("no /dev/fuse");
        return nullptr;
    }
    installCleanup();
    sweepStale();
    const QString image = QDir(parent).filePath(QStringLiteral("brvtest_img_%1_%2.img").arg(::getpid()).arg(g_counter++));
    {
        QFile img(image);
        if (!img.open(QIODevice::WriteOnly) || !img.resize(bytes)) {
            *why = QStringLiteral("image file not made: ") + image;
            return nullptr;
        }
    }
    if (!run(QStringLiteral("mkfs.exfat"), {image}, why))
        return nullptr;
    QString loop;
    if (!run(QStringLiteral("losetup"), {"-f", "--show", image}, why, &loop) || loop.isEmpty())
        return nullptr;
    std::unique_ptr<TestMount> m(new TestMount);
    m->path_ = newPoint(parent);
    if (remember(m->path_) < 0) {
        run(QStringLiteral("losetup"), {"-d", loop}, nullptr);
        *why = QStringLiteral("too many test mounts");
        return nullptr;
    }
    const bool mounted = run(QStringLiteral("mount.exfat-fuse"), {loop, m->path_}, why);
    // Detached now: the kernel frees the loop device once the file system lets it go.
    run(QStringLiteral("losetup"), {"-d", loop}, nullptr);
    if (!mounted || !isMounted(m->path_)) {
        if (why && why->isEmpty())
            *why = QStringLiteral("exFAT not mounted at ") + m->path_;
        forget(m->path_);
        return nullptr;
    }
    m->mounted_ = true;
    return m;
}

bool TestMount::remountReadOnly(QString* why)
{
    return run(QStringLiteral("mount"), {"-o", "remount,ro", path_}, why);
}

void TestMount::unmount()
{
    if (!mounted_)
        return;
    const QByteArray p = QFile::encodeName(path_);
    // A child that still has a file open there (a killed command's last moments) is given
    // a little time; then the mount is detached lazily all the same.
    bool done = false;
    for (int i = 0; i < 50 && !done; ++i) {
        done = ::umount2(p.constData(), 0) == 0 || errno == EINVAL || errno == ENOENT;
        if (!done)
            QThread::msleep(100);
    }
    if (!done)
        ::umount2(p.constData(), MNT_DETACH);
    for (int i = 0; i < 50 && isMounted(path_); ++i)
        QThread::msleep(100);
    forget(path_);
    QDir().rmdir(path_);
    mounted_ = false;
}

TestMount::~TestMount() { unmount(); }

}  // namespace brv::test
