#pragma once
#include <QProcess>
#include <QProcessEnvironment>

#include <atomic>

namespace brv::core {

// The environment handed to every outside program: this process's, without the
// variables that carry secrets (passwords, tokens).
QProcessEnvironment childEnvironment();
// True for a variable name that carries a secret and is never handed to a child.
bool isSecretVariable(const QString& name);

// Set up before start() of an outside program (pdftoppm, soffice, gs, ...), kept for the
// whole run: the child gets childEnvironment(), its own process group (so that its own
// children end with it), on Linux a signal when this process dies, and on Windows no
// console window. The group is killed by killGroup() (time-out, cancel), when the guard
// goes with the child still running, and when this program ends (normal exit, or a
// SIGINT/SIGTERM/SIGHUP) while the child runs.
class ChildProcessGuard {
public:
    explicit ChildProcessGuard(QProcess& process);
    ~ChildProcessGuard();
    ChildProcessGuard(const ChildProcessGuard&) = delete;
    ChildProcessGuard& operator=(const ChildProcessGuard&) = delete;

    // Kills the whole group of the child at once and reaps the child.
    void killGroup();

    enum class Wait { Finished, TimedOut, Cancelled };
    // Waits for the child to end, at most timeoutMs (-1: no limit); when cancel turns true
    // meanwhile, or the time is up, the whole group is killed.
    Wait waitForFinished(int timeoutMs, const std::atomic_bool* cancel = nullptr);

private:
    QProcess& process_;
    int slot_ = -1;
    qint64 pid_ = 0;
};

// Kills the groups of every child still running (at the end of the program).
void killAllChildGroups();

// Starts program detached (a desktop opener) with childEnvironment().
bool startDetachedChild(const QString& program, const QStringList& arguments);

}  // namespace brv::core
