#pragma once
#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>

#include "support/qt_printers.h"
#include <map>
#include <optional>

class QWidget;

namespace brv::test {

// Sets environment variables for the life of the object and restores them after.
class EnvGuard {
public:
    EnvGuard() = default;
    ~EnvGuard();
    void set(const char* name, const QString& value);
    void unset(const char* name);

private:
    std::map<std::string, std::optional<QByteArray>> saved_;
    void remember(const char* name);
};

// Every test gets a private HOME and temporary folder, and fresh application state.
// BRIEVON_BASE and BRIEVON_CONFIG point into the private home's support folder.
class PrivateHomeTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    QString home() const { return home_; }
    QString tmp() const { return tmp_; }
    QString supportDir() const { return support_; }
    QString configDir() const { return support_ + QStringLiteral("/config"); }
    QString configPath() const { return configDir() + QStringLiteral("/user_config.json"); }
    // Writes a file (creating folders); returns its path.
    QString writeFile(const QString& path, const QByteArray& bytes);
    QByteArray readFile(const QString& path) const;

    EnvGuard env_;

private:
    static void freshState();
    QTemporaryDir root_;
    QString home_, tmp_, support_;
};

// Fixture files of the tests (tests/data), and their content (a failed read fails the test).
QString testData(const QString& relative);
QByteArray readTestData(const QString& relative);

// Runs the event loop for ms milliseconds.
void spinEvents(int ms);
// Shows w and makes it the active window (as the user's click would); true when it is.
bool activateWindowFor(QWidget* w);

// The text of the failure f throws ("(no failure)" when it returns).
QString failureText(const std::function<void()>& f);

}  // namespace brv::test
