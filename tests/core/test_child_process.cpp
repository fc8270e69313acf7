// Outside programs: their own process group, ended as a whole, and no secret in their
// environment.
#include <QFile>
#include <QProcess>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <thread>

#include "core/child_process.h"
#include "support/fixtures.h"

using namespace brv;

namespace {

bool alive(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray s = stat.readAll();
    return s.mid(s.lastIndexOf(')') + 2, 1) != "Z";
}

class ChildProcessTest : public test::PrivateHomeTest {};

TEST_F(ChildProcessTest, SecretVariables)
{
    const std::vector<std::pair<const char*, bool>> cases{
        {"PROTON_BRIDGE_PASS", true}, {"PROTON_BRIDGE_PASSWORD", true}, {"MS_REFRESH_TOKEN", true},
        {"client_secret", true},      {"PATH", false},                  {"HOME", false},
        {"TESSDATA_PREFIX", false},   {"PROTON_BRIDGE_USER", false},
    };
    for (const auto& [name, secret] : cases)
        EXPECT_EQ(core::isSecretVariable(QString::fromLatin1(name)), secret) << name;
    qputenv("PROTON_BRIDGE_PASS", "x");
    const QProcessEnvironment env = core::childEnvironment();
    qunsetenv("PROTON_BRIDGE_PASS");
    EXPECT_FALSE(env.contains(QStringLiteral("PROTON_BRIDGE_PASS")));
    EXPECT_TRUE(env.contains(QStringLiteral("PATH")));
}

// Time-out and cancel end the child and the processes it started.
TEST_F(ChildProcessTest, TimeOutAndCancelEndTheWholeGroup)
{
    for (const bool viaCancel : {false, true}) {
        SCOPED_TRACE(viaCancel);
        QProcess p;
        core::ChildProcessGuard guard(p);
        p.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("sleep 300 & echo $!; sleep 300")});
        ASSERT_TRUE(p.waitForStarted());
        ASSERT_TRUE(p.waitForReadyRead(10000));
        const qint64 grandchild = p.readAllStandardOutput().trimmed().toLongLong();
        ASSERT_GT(grandchild, 0);
        std::atomic_bool cancel{false};
        std::thread later([&] {
            QThread::msleep(300);
            cancel = true;
        });
        const auto r = viaCancel ? guard.waitForFinished(-1, &cancel) : guard.waitForFinished(300);
        later.join();
        EXPECT_EQ(r, viaCancel ? core::ChildProcessGuard::Wait::Cancelled : core::ChildProcessGuard::Wait::TimedOut);
        for (int i = 0; i < 50 && alive(grandchild); ++i)
            QThread::msleep(100);
        EXPECT_FALSE(alive(grandchild));
    }
    // A child that ends by itself is simply finished.
    QProcess q;
    core::ChildProcessGuard guard(q);
    q.start(QStringLiteral("/bin/true"), {});
    ASSERT_TRUE(q.waitForStarted());
    EXPECT_EQ(guard.waitForFinished(10000), core::ChildProcessGuard::Wait::Finished);
}

}  // namespace
