#include "shell/qt.window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QCursor>
#include <QGuiApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QStyleHints>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebEngineView>
#include <QWindow>

#include <algorithm>

#include "shell/pointer.h"
#include "shell/qt.page.h"

namespace orvanta::shell {
namespace {

// Editing and copying only: no reload, back, save or inspect in the app's own page.
bool is_editing_action(QWebEnginePage* page, QAction* action) {
  for (const auto kind :
       {QWebEnginePage::Undo, QWebEnginePage::Redo, QWebEnginePage::Cut, QWebEnginePage::Copy,
        QWebEnginePage::Paste, QWebEnginePage::PasteAndMatchStyle, QWebEnginePage::SelectAll,
        QWebEnginePage::CopyLinkToClipboard, QWebEnginePage::CopyImageToClipboard}) {
    if (page->action(kind) == action) return true;
  }
  return false;
}

}  // namespace

MainWindow::MainWindow(const WindowConfig& config, QWebEngineProfile* profile)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint), label_(config.label) {
  setObjectName(QString::fromStdString(config.label));
  setWindowRole(QString::fromStdString(config.label));  // the label, visible to the window system
  setWindowTitle(QString::fromStdString(config.title));
  setMinimumSize(config.min_width, config.min_height);
  resize(config.width, config.height);

  view_ = new QWebEngineView(this);
  page_ = new AppPage(profile, this);
  view_->setPage(page_);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(view_);

  view_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(view_, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
    QMenu* menu = view_->createStandardContextMenu();
    for (QAction* action : menu->actions()) {
      if (!action->isSeparator() && !is_editing_action(page_, action)) menu->removeAction(action);
    }
    const bool any = std::any_of(menu->actions().begin(), menu->actions().end(),
                                 [](QAction* a) { return !a->isSeparator(); });
    if (!any) {
      delete menu;
      return;
    }
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(view_->mapToGlobal(pos));
  });

  // The web view takes every mouse event over the window, so the edge band is
  // watched application-wide rather than in this widget's own handlers.
  qApp->installEventFilter(this);
}

MainWindow::~MainWindow() {
  qApp->removeEventFilter(this);
  if (cursor_overridden_) QGuiApplication::restoreOverrideCursor();
}

// The page ends its sessions first ("cancel" to every partner) so that they do not
// wait for a partner that is gone; a page that hangs or never loaded holds the close
// up for at most kLeaveWaitMs.
void MainWindow::closeEvent(QCloseEvent* event) {
  if (page_left_) {
    QWidget::closeEvent(event);
    return;
  }
  event->ignore();
  if (leaving_) return;
  leaving_ = true;
  const QPointer<MainWindow> self(this);
  const auto finish = [self] {
    if (!self || self->page_left_) return;
    self->page_left_ = true;
    self->close();
  };
  // The callback runs once the page's sends are queued; a short pause lets the
  // socket write them before the page is torn down.
  page_->runJavaScript(QStringLiteral("typeof orvantaLeave === 'function' && orvantaLeave()"),
                       [self, finish](const QVariant&) {
                         if (self) QTimer::singleShot(100, self.data(), finish);
                       });
  QTimer::singleShot(kLeaveWaitMs, this, finish);
}

void MainWindow::minimize() {
  showMinimized();
}

void MainWindow::toggle_maximize() {
  if (isFullScreen()) return;
  if (isMaximized()) {
    showNormal();
  } else {
    showMaximized();
  }
}

void MainWindow::start_dragging(int click_count) {
  if (isFullScreen()) return;
  const QPoint pos = QCursor::pos();
  bool double_click = click_count == 2;
  if (click_count == 0) {
    const auto* hints = QGuiApplication::styleHints();
    double_click = last_drag_.isValid() && last_drag_.elapsed() <= hints->mouseDoubleClickInterval() &&
                   (pos - last_drag_pos_).manhattanLength() <= hints->startDragDistance();
  }
  if (double_click) {
    last_drag_.invalidate();
    toggle_maximize();
    return;
  }
  last_drag_.start();
  last_drag_pos_ = pos;
  if (click_count > 2) return;  // a triple click is neither a drag nor a toggle

  // The page asks on its mousedown; a button already released means a plain click.
  if (!primary_button_down()) return;
  if (windowHandle() && windowHandle()->startSystemMove()) return;
  // No window manager support (for instance a bare X server): move it ourselves.
  if (!isMaximized()) begin_manual(Track::Move, {}, pos);
}

void MainWindow::set_page_fullscreen(bool on) {
  if (on == isFullScreen()) return;
  if (on) {
    maximized_before_fullscreen_ = isMaximized();
    showFullScreen();
  } else if (maximized_before_fullscreen_) {
    showMaximized();
  } else {
    showNormal();
  }
}

Qt::Edges MainWindow::edges_at(const QPoint& global) const {
  if (isMaximized() || isFullScreen() || isMinimized()) return {};
  const QPoint p = mapFromGlobal(global);
  if (!rect().contains(p)) return {};
  Qt::Edges edges;
  if (p.x() < kResizeBorder) edges |= Qt::LeftEdge;
  if (p.x() >= width() - kResizeBorder) edges |= Qt::RightEdge;
  if (p.y() < kResizeBorder) edges |= Qt::TopEdge;
  if (p.y() >= height() - kResizeBorder) edges |= Qt::BottomEdge;
  return edges;
}

void MainWindow::update_edge_cursor(Qt::Edges edges) {
  if (edges == cursor_edges_ && (edges != Qt::Edges() || !cursor_overridden_)) return;
  cursor_edges_ = edges;
  if (!edges) {
    if (cursor_overridden_) QGuiApplication::restoreOverrideCursor();
    cursor_overridden_ = false;
    return;
  }
  Qt::CursorShape shape = Qt::SizeAllCursor;
  const bool horizontal = edges & (Qt::LeftEdge | Qt::RightEdge);
  const bool vertical = edges & (Qt::TopEdge | Qt::BottomEdge);
  if (horizontal && vertical) {
    const bool main_diagonal = ((edges & Qt::LeftEdge) && (edges & Qt::TopEdge)) ||
                               ((edges & Qt::RightEdge) && (edges & Qt::BottomEdge));
    shape = main_diagonal ? Qt::SizeFDiagCursor : Qt::SizeBDiagCursor;
  } else {
    shape = horizontal ? Qt::SizeHorCursor : Qt::SizeVerCursor;
  }
  if (cursor_overridden_) {
    QGuiApplication::changeOverrideCursor(shape);
  } else {
    QGuiApplication::setOverrideCursor(shape);
    cursor_overridden_ = true;
  }
}

void MainWindow::begin_manual(Track track, Qt::Edges edges, const QPoint& global) {
  track_ = track;
  track_edges_ = edges;
  track_origin_ = global;
  track_geometry_ = geometry();
}

void MainWindow::follow_manual(const QPoint& global) {
  const QPoint delta = global - track_origin_;
  QRect r = track_geometry_;
  if (track_ == Track::Move) {
    move(r.topLeft() + delta);
    return;
  }
  const QSize min = minimumSize();
  if (track_edges_ & Qt::LeftEdge) r.setLeft(std::min(r.left() + delta.x(), r.right() + 1 - min.width()));
  if (track_edges_ & Qt::RightEdge) r.setRight(std::max(r.right() + delta.x(), r.left() - 1 + min.width()));
  if (track_edges_ & Qt::TopEdge) r.setTop(std::min(r.top() + delta.y(), r.bottom() + 1 - min.height()));
  if (track_edges_ & Qt::BottomEdge)
    r.setBottom(std::max(r.bottom() + delta.y(), r.top() - 1 + min.height()));
  setGeometry(r);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (type == QEvent::Leave && watched == this) {
    if (track_ == Track::None) update_edge_cursor({});
    return false;
  }
  if (type != QEvent::MouseMove && type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease &&
      type != QEvent::MouseButtonDblClick) {
    return false;
  }
  if (!watched->isWidgetType() || static_cast<QWidget*>(watched)->window() != this) return false;
  auto* mouse = static_cast<QMouseEvent*>(event);
  const QPoint global = mouse->globalPosition().toPoint();

  if (track_ != Track::None) {
    if (type == QEvent::MouseMove) follow_manual(global);
    if (type == QEvent::MouseButtonRelease && mouse->button() == Qt::LeftButton) track_ = Track::None;
    return true;
  }

  const Qt::Edges edges = edges_at(global);
  if (type == QEvent::MouseMove && mouse->buttons() == Qt::NoButton) update_edge_cursor(edges);
  if (!edges || mouse->button() != Qt::LeftButton) return false;
  if (type == QEvent::MouseButtonPress) {
    if (!windowHandle() || !windowHandle()->startSystemResize(edges))
      begin_manual(Track::Resize, edges, global);
    return true;
  }
  return type == QEvent::MouseButtonDblClick;  // a double click on the edge is not the page's
}

}  // namespace orvanta::shell
