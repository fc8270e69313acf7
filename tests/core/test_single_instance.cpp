// One window per configuration: a second `brievon` hands over to the first and ends;
// stale sockets, strangers and other configurations do not get in the way.
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QWidget>
#include <gtest/gtest.h>

#include "core/app_state.h"
#include "core/paths.h"
#include "core/single_instance.h"
#include "support/fixtures.h"

using namespace brv;
using Role = core::SingleInstance::Role;

namespace {

class SingleInstanceTest : public test::PrivateHomeTest {
protected:
    static void spin(int ms) { test::spinEvents(ms); }
    // Runs a program to its end while this process keeps answering.
    static int run(QProcess& p, const QString& program, const QStringList& args)
    {
        p.start(program, args);
        if (!p.waitForStarted(10000))
            return -1;
        QElapsedTimer t;
        t.start();
        while (p.state() != QProcess::NotRunning && t.elapsed() < 60000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            p.waitForFinished(10);
        }
        return p.state() == QProcess::NotRunning && p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }
};

TEST_F(SingleInstanceTest, ASecondStartHandsOverAndEnds)
{
    const QString path = core::SingleInstance::socket_path(configDir());
    ASSERT_FALSE(path.isEmpty());
    if (!core::env("XDG_RUNTIME_DIR").isEmpty()) {
        EXPECT_TRUE(path.startsWith(core::env("XDG_RUNTIME_DIR"))) << path.toStdString();
    }
    core::SingleInstance first(path);
    ASSERT_EQ(first.start(), Role::First);
    int raised = 0;
    first.setActivationHandler([&] { ++raised; });
    // The socket is this user's alone.
    EXPECT_EQ(QFileInfo(path).permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther),
              QFile::Permissions());

    // The real program, started again on the same settings: it ends at once, before any
    // start-up step (no configuration is written), and the first comes to the front.
    QProcess second;
    second.setProcessChannelMode(QProcess::MergedChannels);
    EXPECT_EQ(run(second, QStringLiteral(BRIEVON_WINDOW_PATH), {}), 0) << second.readAll().toStdString();
    spin(50);
    EXPECT_EQ(raised, 1);
    EXPECT_FALSE(QFileInfo::exists(configPath()));

    // The command line runs beside the window.
    QProcess cli;
    EXPECT_EQ(run(cli, QStringLiteral(BRIEVON_CLI_PATH), {"--version"}), 0);
    EXPECT_EQ(raised, 1);

    // Another configuration is another window.
    EXPECT_NE(core::SingleInstance::socket_path(home() + "/autre/config"), path);
}

TEST_F(SingleInstanceTest, StaleSocketsAreReplacedAndUnknownRequestsIgnored)
{
    const QString path = core::SingleInstance::socket_path(configDir());
    writeFile(path, "left by a run that was killed");
    core::SingleInstance first(path);
    ASSERT_EQ(first.start(), Role::First);
    int raised = 0;
    first.setActivationHandler([&] { ++raised; });

    QLocalSocket stranger;
    stranger.connectToServer(path);
    ASSERT_TRUE(stranger.waitForConnected(2000));
    stranger.write("ouvre-toi\n");
    stranger.flush();
    for (int i = 0; i < 100 && stranger.state() == QLocalSocket::ConnectedState; ++i)
        spin(10);
    EXPECT_NE(stranger.state(), QLocalSocket::ConnectedState) << "an unknown request is dropped";
    spin(50);
    EXPECT_EQ(raised, 0);

    QLocalSocket peer;
    peer.connectToServer(path);
    ASSERT_TRUE(peer.waitForConnected(2000));
    peer.write(core::SingleInstance::request());
    peer.flush();
    QByteArray reply;
    for (int i = 0; i < 200 && !reply.contains('\n'); ++i) {
        spin(10);
        reply += peer.readAll();
    }
    EXPECT_EQ(reply, core::SingleInstance::answer());
    spin(50);
    EXPECT_EQ(raised, 1);
}

TEST_F(SingleInstanceTest, TheMainWindowComesToTheFront)
{
    QWidget root;
    core::appState().rootWindow = &root;
    root.showMinimized();
    spin(50);
    core::bring_application_to_front();
    spin(50);
    EXPECT_TRUE(root.isVisible());
    EXPECT_FALSE(root.isMinimized());
    EXPECT_EQ(QApplication::activeWindow(), &root);
    core::appState().rootWindow = nullptr;
}

}  // namespace
