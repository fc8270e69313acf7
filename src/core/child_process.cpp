#include "core/child_process.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <algorithm>
#include <atomic>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <mutex>

#ifndef Q_OS_WIN
#include <sys/types.h>
#include <unistd.h>
#endif
#ifdef Q_OS_LINUX
#include <sys/prctl.h>
#endif
#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace brv::core {

namespace {

// Process groups of the running children, readable from a signal handler.
constexpr int kSlots = 256;
std::atomic<qint64> g_groups[kSlots];

int takeSlot(qint64 pid)
{
    for (int i = 0; i < kSlots; ++i) {
        qint64 expected = 0;
        if (g_groups[i].compare_exchange_strong(expected, pid))
            return i;
    }
    return -1;
}

void killGroupNow(qint64 pid)
{
#ifndef Q_OS_WIN
    if (pid > 0)
        ::kill(-pid_t(pid), SIGKILL);
#else
    Q_UNUSED(pid);
#endif
}

#ifndef Q_OS_WIN
extern "C" void onTerminatingSignal(int sig)
{
    for (auto& g : g_groups) {
        const qint64 pid = g.load();
        if (pid > 0)
            ::kill(-pid_t(pid), SIGKILL);
    }
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}
#endif

void installEndHooks()
{
    static std::once_flag once;
    std::call_once(once, [] {
        std::atexit(&killAllChildGroups);
        if (QCoreApplication::instance())
            qAddPostRoutine(&killAllChildGroups);
#ifndef Q_OS_WIN
        for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
            struct sigaction old {};
            ::sigaction(sig, nullptr, &old);
            // A handler that someone else installed (or an ignored signal) is left alone.
            if (old.sa_handler != SIG_DFL || (old.sa_flags & SA_SIGINFO))
                continue;
            struct sigaction sa {};
            sa.sa_handler = &onTerminatingSignal;
            sigemptyset(&sa.sa_mask);
            ::sigaction(sig, &sa, nullptr);
        }
#endif
    });
}

}  // namespace

bool isSecretVariable(const QString& name)
{
    const QString n = name.toUpper();
    for (const char* word : {"PASS", "TOKEN", "SECRET"})
        if (n.contains(QLatin1String(word)))
            return true;
    return false;
}

QProcessEnvironment childEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString& k : env.keys())
        if (isSecretVariable(k))
            env.remove(k);
    return env;
}

ChildProcessGuard::ChildProcessGuard(QProcess& process) : process_(process)
{
    installEndHooks();
    process_.setProcessEnvironment(childEnvironment());
#ifndef Q_OS_WIN
    process_.setChildProcessModifier([] {
        ::setpgid(0, 0);
#ifdef Q_OS_LINUX
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
#endif
    });
#else
    process_.setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments* a) {
        a->flags |= CREATE_NO_WINDOW | CREATE_NEW_PROCESS_GROUP;
        a->startupInfo->dwFlags |= STARTF_USESHOWWINDOW;
        a->startupInfo->wShowWindow = SW_HIDE;
    });
#endif
    QObject::connect(&process_, &QProcess::started, &process_, [this] {
        pid_ = process_.processId();
        if (pid_ > 0)
            slot_ = takeSlot(pid_);
    }, Qt::DirectConnection);
}

void ChildProcessGuard::killGroup()
{
    // The group is only killed while its leader has not been reaped: its number cannot
    // have been given to anyone else yet.
    if (pid_ > 0 && process_.state() != QProcess::NotRunning)
        killGroupNow(pid_);
    if (process_.state() != QProcess::NotRunning) {
        process_.kill();
        process_.waitForFinished(5000);
    }
}

ChildProcessGuard::Wait ChildProcessGuard::waitForFinished(int timeoutMs, const std::atomic_bool* cancel)
{
    QDeadlineTimer deadline(timeoutMs < 0 ? QDeadlineTimer::Forever : QDeadlineTimer(timeoutMs));
    for (;;) {
        if (cancel && *cancel) {
            killGroup();
            return Wait::Cancelled;
        }
        const qint64 left = deadline.remainingTime();
        if (left == 0) {
            killGroup();
            return Wait::TimedOut;
        }
        // Without a cancel flag, one wait to the deadline; with one, it is looked at every 100 ms.
        qint64 slice = left < 0 ? qint64(INT_MAX) : left;
        if (cancel)
            slice = std::min<qint64>(slice, 100);
        const int ms = (left < 0 && !cancel) ? -1 : int(std::min<qint64>(slice, INT_MAX));
        if (process_.waitForFinished(ms))
            return Wait::Finished;
        if (process_.state() == QProcess::NotRunning)
            return Wait::Finished;
    }
}

ChildProcessGuard::~ChildProcessGuard()
{
    killGroup();
    if (slot_ >= 0)
        g_groups[slot_].store(0);
}

void killAllChildGroups()
{
    for (auto& g : g_groups) {
        const qint64 pid = g.exchange(0);
        killGroupNow(pid);
    }
}

bool startDetachedChild(const QString& program, const QStringList& arguments)
{
    QProcess p;
    p.setProgram(program);
    p.setArguments(arguments);
    p.setProcessEnvironment(childEnvironment());
    return p.startDetached();
}

}  // namespace brv::core
