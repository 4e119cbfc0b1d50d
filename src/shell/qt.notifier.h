#pragma once
// Desktop notifications through the freedesktop notification service
// (org.freedesktop.Notifications) on the session bus.
#include <QString>

namespace orvanta::shell {

// Shows one notification without waiting for the service. No session bus, or no
// service on it, is not the caller's failure: the window still asks for attention. It is
// reported once on standard error and the next notification is tried again.
void notify_desktop(const QString& title, const QString& body);

}  // namespace orvanta::shell
