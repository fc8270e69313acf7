#pragma once
#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <vector>

namespace brv::test {

// A small desktop notification service (org.freedesktop.Notifications) on the test session
// bus, through a connection of its own: it records every Notify call. Test files that use
// it declare the resource lock "notifications" (one owner of the name at a time).
class FakeNotifications : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Note {
        QString app, icon, summary, body;
        QVariantMap hints;
    };
    FakeNotifications();
    ~FakeNotifications() override;
    bool registered() const { return registered_; }
    const std::vector<Note>& notes() const { return notes_; }
    // Runs the event loop until a note whose body contains part arrives (true) or ms pass.
    bool waitFor(const QString& part, int ms = 10000);
    // The notes whose body contains part.
    std::vector<Note> notesWith(const QString& part) const;

public Q_SLOTS:
    uint Notify(const QString& app_name, uint replaces_id, const QString& app_icon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints, int expire_timeout);
    QStringList GetCapabilities();

private:
    QDBusConnection bus_;
    bool registered_ = false;
    std::vector<Note> notes_;
};

}  // namespace brv::test
