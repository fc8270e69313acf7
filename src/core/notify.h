#pragma once
#include <QString>

namespace brv::core {

// A desktop notification (the freedesktop Notifications service on the session bus) when
// long work ends while no window of the program is active, so the user who went on with
// something else learns it ended: title says what ended, body where the result is. Nothing
// when a window of the program is active, without a graphical application (the command
// line), or when the desktop has no notification service. Returns whether a notification
// was sent (the service's answer is only logged). UI thread.
bool notify_when_inactive(const QString& title, const QString& body);

// The same without the active-window test (the caller has made it).
bool send_desktop_notification(const QString& title, const QString& body);

}  // namespace brv::core
