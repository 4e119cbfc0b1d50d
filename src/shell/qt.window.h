#pragma once
// The main window: no system frame, yet resizable from its edges and movable by the
// page's title bar, holding the one web view.
#include <QElapsedTimer>
#include <QPoint>
#include <QRect>
#include <QWidget>

#include "shell/shell.h"

class QWebEngineProfile;
class QWebEngineView;

namespace orvanta::shell {

class AppPage;

class MainWindow : public QWidget {
  Q_OBJECT

 public:
  MainWindow(const WindowConfig& config, QWebEngineProfile* profile);
  ~MainWindow() override;

  const std::string& label() const { return label_; }
  AppPage* page() const { return page_; }
  QWebEngineView* view() const { return view_; }

  // The operations the page's title bar may ask for.
  void minimize();
  void toggle_maximize();
  // Moves the window with the pointer while the primary button is held; the
  // second press of a double click toggles maximise instead. `click_count` is the
  // page's count for the mousedown that asked (event.detail), or 0 when unknown:
  // then two calls within the double-click interval, at one place, count as one.
  void start_dragging(int click_count);

  // The page's full-screen request (Fullscreen API).
  void set_page_fullscreen(bool on);

  // Width of the band along the edges that resizes the window.
  static constexpr int kResizeBorder = 6;
  // How long a close waits for the page to tell its partners that it leaves.
  static constexpr int kLeaveWaitMs = 1000;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  enum class Track { None, Move, Resize };

  Qt::Edges edges_at(const QPoint& global) const;
  void update_edge_cursor(Qt::Edges edges);
  void begin_manual(Track track, Qt::Edges edges, const QPoint& global);
  void follow_manual(const QPoint& global);

  std::string label_;
  QWebEngineView* view_ = nullptr;
  AppPage* page_ = nullptr;

  bool cursor_overridden_ = false;
  Qt::Edges cursor_edges_;
  Track track_ = Track::None;
  Qt::Edges track_edges_;
  QPoint track_origin_;
  QRect track_geometry_;

  QElapsedTimer last_drag_;
  QPoint last_drag_pos_;
  bool maximized_before_fullscreen_ = false;
  bool leaving_ = false;
  bool page_left_ = false;
};

}  // namespace orvanta::shell
