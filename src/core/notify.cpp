#include "core/notify.h"

#include <QApplication>
#include <QVariantMap>

#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#define BRV_NOTIFY_DBUS 1
#endif

#include "core/log.h"
#include "core/progress.h"

namespace brv::core {

namespace {

#ifdef BRV_NOTIFY_DBUS
const QString kService = QStringLiteral("org.freedesktop.Notifications");

// Registered now, or started by the bus on the first call (an activatable service).
bool serviceAvailable(QDBusConnection& bus)
{
    QDBusConnectionInterface* iface = bus.interface();
    if (!iface)
        return false;
    if (iface->isServiceRegistered(kService).value())
        return true;
    const QDBusMessage list = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                             QStringLiteral("/org/freedesktop/DBus"),
                                                             QStringLiteral("org.freedesktop.DBus"),
                                                             QStringLiteral("ListActivatableNames"));
    const QDBusMessage reply = bus.call(list, QDBus::Block, 2000);
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()
           && reply.arguments().first().toStringList().contains(kService);
}
#endif

}  // namespace

bool send_desktop_notification(const QString& title, const QString& body)
{
#ifdef BRV_NOTIFY_DBUS
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !serviceAvailable(bus)) {
        qCInfo(lcCore) << "no desktop notification service:" << title;
        return false;
    }
    QDBusMessage m = QDBusMessage::createMethodCall(kService, QStringLiteral("/org/freedesktop/Notifications"), kService,
                                                    QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("fr.brievon.Brievon"));
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(uchar(1)));
    m << QStringLiteral("Brievon") << uint(0) << QStringLiteral("fr.brievon.Brievon") << title << body << QStringList()
      << hints << int(-1);
    // Asynchronous: the window never waits for the desktop.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(m, 5000), qApp);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [title](QDBusPendingCallWatcher* w) {
        const QDBusPendingReply<uint> r = *w;
        if (r.isError())
            qCInfo(lcCore) << "desktop notification refused:" << title << r.error().message();
        w->deleteLater();
    });
    return true;
#else
    Q_UNUSED(title);
    Q_UNUSED(body);
    return false;
#endif
}

bool notify_when_inactive(const QString& title, const QString& body)
{
    assertUiThread("notify_when_inactive");
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()) || QApplication::activeWindow())
        return false;
    return send_desktop_notification(title, body);
}

}  // namespace brv::core
