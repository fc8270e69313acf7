#include "support/fake_notifications.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

namespace brv::test {

namespace {
const QString kName = QStringLiteral("org.freedesktop.Notifications");
}

FakeNotifications::FakeNotifications()
    : bus_(QDBusConnection::connectToBus(QDBusConnection::SessionBus,
                                         QStringLiteral("brv-fake-notifications-%1").arg(QCoreApplication::applicationPid())))
{
    registered_ = bus_.isConnected()
                  && bus_.registerObject(QStringLiteral("/org/freedesktop/Notifications"), this, QDBusConnection::ExportAllSlots)
                  && bus_.registerService(kName);
}

FakeNotifications::~FakeNotifications()
{
    if (bus_.isConnected()) {
        bus_.unregisterService(kName);
        bus_.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
    }
    QDBusConnection::disconnectFromBus(bus_.name());
}

uint FakeNotifications::Notify(const QString& app_name, uint, const QString& app_icon, const QString& summary,
                               const QString& body, const QStringList&, const QVariantMap& hints, int)
{
    notes_.push_back({app_name, app_icon, summary, body, hints});
    return uint(notes_.size());
}

QStringList FakeNotifications::GetCapabilities() { return {QStringLiteral("body")}; }

bool FakeNotifications::waitFor(const QString& part, int ms)
{
    QDeadlineTimer deadline(ms);
    while (notesWith(part).empty()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

std::vector<FakeNotifications::Note> FakeNotifications::notesWith(const QString& part) const
{
    std::vector<Note> out;
    for (const Note& n : notes_)
        if (n.body.contains(part))
            out.push_back(n);
    return out;
}

}  // namespace brv::test
