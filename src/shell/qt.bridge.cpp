/*
 * Passes the page's calls to the command handler and the window, and carries native events back to
 * the page. Every call from the page first has to pass from_own_page(), so a foreign page gets an
 * error object or no effect. Events go the other way: emit_event() queues a lambda for the
 * dispatcher's thread, which emits the signal on the registered bridges that are still alive. One
 * mutex guards the dispatcher pointer and the bridge list, so close() takes effect for new and
 * already queued events alike.
 */
#include "shell/qt.bridge.h"

#include <QDesktopServices>
#include <QUrl>
#include <QWebEnginePage>

#include "shell/policy.h"
#include "shell/qt.page.h"
#include "shell/qt.window.h"

namespace orvanta::shell {

BridgeObject::BridgeObject(bridge::CommandHandler handler, MainWindow* window, QWebEnginePage* page,
                           QObject* parent)
    : QObject(parent), handler_(std::move(handler)), window_(window), page_(page) {}

bool BridgeObject::from_own_page() const {
  // The channel serves the main frame only, and navigation keeps the main frame on
  // the app's origin; this check keeps it so should a foreign page ever load.
  return page_ && is_own_origin(page_->url());
}

QJsonObject BridgeObject::invoke(const QString& command, const QString& argsJson) {
  if (!from_own_page())
    return {{"ok", false},
            {"error", QStringLiteral("the native bridge serves only the application's own page")}};
  // These arrays own the UTF-8 bytes that the string views point into, so they must stay alive
  // until the handler returns.
  const QByteArray name = command.toUtf8();
  const QByteArray args = argsJson.toUtf8();
  const bridge::Reply reply = handler_(std::string_view(name.constData(), name.size()),
                                       std::string_view(args.constData(), args.size()));
  if (reply) return {{"ok", true}, {"json", QString::fromStdString(*reply)}};
  return {{"ok", false}, {"error", QString::fromStdString(reply.error().message)}};
}

void BridgeObject::minimize() {
  if (from_own_page() && window_) window_->minimize();
}

void BridgeObject::toggleMaximize() {
  if (from_own_page() && window_) window_->toggle_maximize();
}

void BridgeObject::close() {
  if (from_own_page() && window_) window_->close();
}

void BridgeObject::startDragging(int clickCount) {
  if (from_own_page() && window_) window_->start_dragging(clickCount);
}

QJsonObject BridgeObject::openUrl(const QString& url) {
  if (!from_own_page())
    return {{"ok", false},
            {"error", QStringLiteral("the native bridge serves only the application's own page")}};
  // Strict mode makes a malformed address invalid instead of having Qt repair it into something
  // else.
  const QUrl parsed(url, QUrl::StrictMode);
  if (!parsed.isValid() || !is_external_scheme(parsed.scheme().toStdString())) {
    return {{"ok", false},
            {"error",
             QStringLiteral("refused to open the address: only http, https, mailto and tel addresses open")}};
  }
  if (!QDesktopServices::openUrl(parsed)) {
    return {{"ok", false}, {"error", QStringLiteral("the system could not open the address")}};
  }
  return {{"ok", true}};
}

void EventSink::add(BridgeObject* bridge) {
  std::lock_guard lock(mutex_);
  bridges_.emplace_back(bridge);
}

bool EventSink::emit_event(QString name, QVariant payload, bool droppable) {
  std::lock_guard lock(mutex_);
  if (!dispatcher_) return false;
  if (droppable) {
    // With a limit of 2, a third droppable event is refused until one queued lambda has started.
    // Check and increment share the lock, so two emitting threads cannot both take the last place.
    if (queued_droppable_.load() >= kMaxQueuedDroppable) return false;
    ++queued_droppable_;
  }
  // Posted while the lock is held, so close() cannot slip in between the check and
  // the post; the lambda runs on the main thread, where the bridge objects live.
  QMetaObject::invokeMethod(
      dispatcher_,
      [self = shared_from_this(), name = std::move(name), payload = std::move(payload), droppable] {
        // Counted down before the closed check, so an event dropped there still gives its place
        // back.
        if (droppable) --self->queued_droppable_;
        std::vector<QPointer<BridgeObject>> targets;
        {
          std::lock_guard inner(self->mutex_);
          if (!self->dispatcher_) return;
          // Copied so that the signals go out without the lock; a slot that called emit_event()
          // would otherwise deadlock on the non-recursive mutex.
          targets = self->bridges_;
        }
        for (const auto& bridge : targets) {
          if (bridge) emit bridge->emitted(name, payload);
        }
      },
      Qt::QueuedConnection);
  return true;
}

void EventSink::close() {
  std::lock_guard lock(mutex_);
  dispatcher_ = nullptr;
  bridges_.clear();
}

}  // namespace orvanta::shell
