/*
 * Sends a notification as an asynchronous D-Bus call, so the caller never waits for the reply. A
 * missing bus is noticed before the call and a service error when the reply arrives; both end in
 * report_once().
 */
#include "shell/qt.notifier.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QGuiApplication>
#include <QStringList>
#include <QVariantMap>

#include <cstdio>

namespace orvanta::shell {
namespace {

constexpr auto kService = "org.freedesktop.Notifications";
constexpr auto kPath = "/org/freedesktop/Notifications";
constexpr auto kInterface = "org.freedesktop.Notifications";
// The server's default time before the notification goes away.
constexpr int kServerDefaultTimeout = -1;

void report_once(const QString& why) {
  // One flag for the whole process: after the first message, later failures stay silent even when
  // their cause differs.
  static bool reported = false;
  if (reported) return;
  reported = true;
  std::fprintf(stderr, "orvanta: no desktop notifications: %s\n", why.toUtf8().constData());
}

}  // namespace

void notify_desktop(const QString& title, const QString& body) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    report_once(QStringLiteral("no D-Bus session bus (%1)").arg(bus.lastError().message()));
    return;
  }
  const QString entry = QGuiApplication::desktopFileName();
  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
  QVariantMap hints;
  hints.insert(QStringLiteral("desktop-entry"), entry);
  // The hint has to travel as a D-Bus byte; a plain int would be marshalled as another type.
  hints.insert(QStringLiteral("urgency"), QVariant::fromValue<uchar>(1));  // normal
  // Order and types must match the Notify signature; the 0 means that no earlier notification is
  // replaced.
  call << QGuiApplication::applicationDisplayName() << uint{0} << entry << title << body << QStringList()
       << hints << kServerDefaultTimeout;
  // The application owns the watcher until the reply handler deletes it.
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), qApp);
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [](QDBusPendingCallWatcher* done) {
    const QDBusPendingReply<uint> reply = *done;
    if (reply.isError()) report_once(reply.error().name() + QStringLiteral(": ") + reply.error().message());
    done->deleteLater();
  });
}

}  // namespace orvanta::shell
