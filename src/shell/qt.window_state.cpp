/*
 * Reads and writes one INI group per window, named after its objectName: saving stores the
 * unmaximised rectangle and a flag, and restoring fits that rectangle to the screens present now.
 */
#include "shell/qt.window_state.h"

#include <QDir>
#include <QGuiApplication>
#include <QScreen>
#include <QSettings>
#include <QWidget>

#include <vector>

#include "shell/placement.h"

namespace orvanta::shell {
namespace {

QString state_file(const QString& profile_dir) {
  return QDir(profile_dir).filePath(QStringLiteral("window.ini"));
}

}  // namespace

bool restore_window_state(QWidget& window, const QString& profile_dir) {
  QSettings state(state_file(profile_dir), QSettings::IniFormat);
  // MainWindow takes its object name from the configured label, so a changed label finds no saved
  // state.
  state.beginGroup(window.objectName());
  const QRect saved = state.value(QStringLiteral("geometry")).toRect();
  const bool maximized = state.value(QStringLiteral("maximized"), false).toBool();
  state.endGroup();
  // A missing entry gives a null rectangle: the window keeps the size it already has, and the flag
  // is still returned.
  if (!saved.isValid()) return maximized;

  std::vector<Rect> screens;
  for (const QScreen* screen : QGuiApplication::screens()) {
    const QRect area = screen->availableGeometry();
    screens.push_back({area.x(), area.y(), area.width(), area.height()});
  }
  const Placement placement = place_window({saved.x(), saved.y(), saved.width(), saved.height()}, screens,
                                           window.minimumWidth(), window.minimumHeight());
  window.resize(placement.width, placement.height);
  // Without a position only the size is applied, and placing the window is left to the window
  // system.
  if (placement.has_position) window.move(placement.x, placement.y);
  return maximized;
}

void save_window_state(const QWidget& window, const QString& profile_dir) {
  QSettings state(state_file(profile_dir), QSettings::IniFormat);
  state.beginGroup(window.objectName());
  // While maximised (or full screen) the normal geometry is the one to come back to.
  const bool normal = !(window.windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen));
  state.setValue(QStringLiteral("geometry"), normal ? window.geometry() : window.normalGeometry());
  // The cast stores a plain bool, which toBool() reads back on restore.
  state.setValue(QStringLiteral("maximized"), bool(window.windowState() & Qt::WindowMaximized));
  state.endGroup();
  state.sync();
}

}  // namespace orvanta::shell
