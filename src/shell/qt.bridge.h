#pragma once
// The page's side of the command bridge, published on the page's QWebChannel as
// "nativeBridge" and wrapped by the injected script into window.nativeBridge.
#include <QJsonObject>
#include <QVariant>
#include <QObject>
#include <QPointer>
#include <QString>

#include <atomic>
#include <memory>
#include <mutex>

#include "shell/shell.h"

class QWebEnginePage;

namespace orvanta::shell {

class MainWindow;

class BridgeObject : public QObject {
  Q_OBJECT

 public:
  BridgeObject(bridge::CommandHandler handler, MainWindow* window, QWebEnginePage* page, QObject* parent);

  // Replies are data: {"ok": true, "json": "<JSON text>"} or {"ok": false, "error": "<text>"}.
  Q_INVOKABLE QJsonObject invoke(const QString& command, const QString& argsJson);
  Q_INVOKABLE void minimize();
  Q_INVOKABLE void toggleMaximize();
  Q_INVOKABLE void close();
  Q_INVOKABLE void startDragging(int clickCount);
  Q_INVOKABLE QJsonObject openUrl(const QString& url);

 signals:
  // A native event for the page: its name and its payload, which the channel carries
  // as JSON data (a QString payload reaches the handlers as a JS string).
  void emitted(const QString& name, const QVariant& payload);

 private:
  bool from_own_page() const;

  bridge::CommandHandler handler_;
  QPointer<MainWindow> window_;
  QPointer<QWebEnginePage> page_;
};

// Thread-safe hand-over of events to the bridge objects on the main thread.
class EventSink : public std::enable_shared_from_this<EventSink> {
 public:
  explicit EventSink(QObject* dispatcher) : dispatcher_(dispatcher) {}

  void add(BridgeObject* bridge);
  // Any thread. Droppable events are refused while kMaxQueuedDroppable are already
  // waiting for the main thread: a slow page never makes frames pile up.
  bool emit_event(QString name, QVariant payload, bool droppable);
  // After this every emit is refused; called on the main thread before teardown.
  void close();

  static constexpr int kMaxQueuedDroppable = 2;

 private:
  std::mutex mutex_;
  QObject* dispatcher_;  // lives on the main thread; null once closed
  std::vector<QPointer<BridgeObject>> bridges_;
  std::atomic<int> queued_droppable_{0};
};

}  // namespace orvanta::shell
