#include "support/fixtures.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include "core/actions.h"
#include "core/app_state.h"
#include "core/errors.h"
#include "mail/microsoft_oauth.h"
#include "maillist/mail_list.h"
#include "maillist/read_marks.h"

namespace brv::test {

EnvGuard::~EnvGuard()
{
    for (auto& [name, value] : saved_) {
        if (value)
            qputenv(name.c_str(), *value);
        else
            qunsetenv(name.c_str());
    }
}

void EnvGuard::remember(const char* name)
{
    if (saved_.count(name))
        return;
    if (qEnvironmentVariableIsSet(name))
        saved_[name] = qgetenv(name);
    else
        saved_[name] = std::nullopt;
}

void EnvGuard::set(const char* name, const QString& value)
{
    remember(name);
    qputenv(name, value.toUtf8());
}

void EnvGuard::unset(const char* name)
{
    remember(name);
    qunsetenv(name);
}

void PrivateHomeTest::SetUp()
{
    ASSERT_TRUE(root_.isValid());
    home_ = root_.filePath(QStringLiteral("home"));
    tmp_ = root_.filePath(QStringLiteral("tmp"));
    support_ = home_ + QStringLiteral("/Library/Application Support/Brievon");
    QDir().mkpath(home_);
    QDir().mkpath(tmp_);
    QDir().mkpath(support_ + QStringLiteral("/config"));
    env_.set("HOME", home_);
    env_.set("TMPDIR", tmp_);
    env_.set("BRIEVON_BASE", support_);
    env_.set("BRIEVON_CONFIG", support_ + QStringLiteral("/config"));
    // The XDG folders (used when a test unsets BRIEVON_BASE) default into the private home.
    for (const char* v : {"XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"})
        env_.unset(v);
    env_.unset("TAVEL_DEBUG");
    env_.unset("PROTON_BRIDGE_USER");
    env_.unset("PROTON_BRIDGE_PASS");
    freshState();
}

void PrivateHomeTest::TearDown() { freshState(); }

// Every subsystem's session state back to what a new process starts with.
void PrivateHomeTest::freshState()
{
    core::resetAppState();
    core::actions().clear();
    mail::reset_ms_state();
    maillist::resetListState();
    maillist::_reset_read_ids_cache();
}

QString PrivateHomeTest::writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(bytes);
    return path;
}

QByteArray PrivateHomeTest::readFile(const QString& path) const
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

QString testData(const QString& relative) { return QStringLiteral(BRIEVON_TEST_DATA "/") + relative; }

QByteArray readTestData(const QString& relative)
{
    QFile f(testData(relative));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << relative.toStdString();
    return f.readAll();
}

void spinEvents(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

bool activateWindowFor(QWidget* w)
{
    w->show();
    w->activateWindow();
    QApplication::setActiveWindow(w);
    for (int i = 0; i < 100 && QApplication::activeWindow() != w; ++i)
        spinEvents(10);
    return QApplication::activeWindow() == w;
}

QString failureText(const std::function<void()>& f)
{
    try {
        f();
    } catch (const std::exception& e) {
        return core::errorText(e);
    }
    return QStringLiteral("(no failure)");
}

}  // namespace brv::test
