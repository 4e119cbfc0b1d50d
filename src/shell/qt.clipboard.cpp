/*
 * Reads, replaces and watches the clipboard through Qt's application-wide clipboard object.
 */
#include <QClipboard>
#include <QGuiApplication>
#include <QObject>

#include "shell/clipboard.h"

namespace orvanta::shell {

Result<std::string> clipboard_text() {
  return QGuiApplication::clipboard()->text(QClipboard::Clipboard).toStdString();
}

Result<void> set_clipboard_text(const std::string& text) {
  QGuiApplication::clipboard()->setText(QString::fromStdString(text), QClipboard::Clipboard);
  return {};
}

Result<void> watch_clipboard(std::function<void()> changed) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  // The clipboard is sender and context alike, so the connection lasts as long as it does; each
  // further call adds another callback.
  QObject::connect(clipboard, &QClipboard::dataChanged, clipboard, std::move(changed));
  return {};
}

}  // namespace orvanta::shell
