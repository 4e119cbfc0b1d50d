#include "shell/webview2.window.h"

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "shell/webview2.notice.h"
#include "base/windows_text.h"

namespace orvanta::shell::webview2 {
namespace {

constexpr wchar_t kClassName[] = L"Orvanta.Window";
constexpr UINT kRunTask = WM_APP + 1;
constexpr UINT kNoticeMessage = WM_APP + 2;
constexpr int kTopResizeBand = 4;  // logical pixels above the web view that resize the window

UINT dpi_of(HWND hwnd) {
  const UINT dpi = hwnd ? GetDpiForWindow(hwnd) : 0;
  return dpi ? dpi : USER_DEFAULT_SCREEN_DPI;
}

// The invisible resize border the system keeps left, right and below the window.
SIZE frame_of(HWND hwnd) {
  const UINT dpi = dpi_of(hwnd);
  const int padding = GetSystemMetricsForDpi(SM_CXPADDEDBORDER, dpi);
  return {GetSystemMetricsForDpi(SM_CXSIZEFRAME, dpi) + padding,
          GetSystemMetricsForDpi(SM_CYSIZEFRAME, dpi) + padding};
}

bool primary_button_down() {
  const int button = GetSystemMetrics(SM_SWAPBUTTON) ? VK_RBUTTON : VK_LBUTTON;
  return (GetAsyncKeyState(button) & 0x8000) != 0;
}

void register_class(HICON big, HICON small) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  if (GetClassInfoExW(GetModuleHandleW(nullptr), kClassName, &wc)) return;
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = DefWindowProcW;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.hIcon = big;
  wc.hIconSm = small;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  wc.lpszClassName = kClassName;
  RegisterClassExW(&wc);
}

}  // namespace

Window::Window(const WindowConfig& config, HICON icon_big, HICON icon_small)
    : label_(config.label), config_(config) {
  register_class(icon_big, icon_small);
  // WS_OVERLAPPEDWINDOW keeps what users expect of a window (snap, the system
  // menu, minimise and maximise animations, the shadow); WM_NCCALCSIZE takes the
  // title bar away so that the page's own takes its place.
  hwnd_ = CreateWindowExW(0, kClassName, widen(config.title).c_str(), WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN,
                          CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr,
                          GetModuleHandleW(nullptr), nullptr);
  if (!hwnd_) return;
  SetWindowLongPtrW(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  SetWindowLongPtrW(hwnd_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Window::procedure));
  // The inner size in logical pixels of the monitor the window opens on.
  const SIZE frame = frame_of(hwnd_);
  RECT placed{};
  GetWindowRect(hwnd_, &placed);
  SetWindowPos(hwnd_, nullptr, placed.left, placed.top, scaled(config.width) + 2 * frame.cx,
               scaled(config.height) + frame.cy, SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
}

Window::~Window() {
  notice_.reset();  // its icon goes while the window it belongs to still exists
  if (hwnd_) {
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
    DestroyWindow(hwnd_);
  }
}

void Window::set_icons(HICON big, HICON small) {
  SendMessageW(hwnd_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big));
  SendMessageW(hwnd_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small));
}

int Window::scaled(int logical) const {
  return MulDiv(logical, static_cast<int>(dpi_of(hwnd_)), USER_DEFAULT_SCREEN_DPI);
}

int Window::top_resize_band() const {
  if (fullscreen_ || IsZoomed(hwnd_)) return 0;
  return scaled(kTopResizeBand);
}

RECT Window::web_view_bounds() const {
  RECT client{};
  GetClientRect(hwnd_, &client);
  client.top = std::min(client.bottom, client.top + top_resize_band());
  return client;
}

void Window::show() {
  ShowWindow(hwnd_, SW_SHOWNORMAL);
  UpdateWindow(hwnd_);
  SetForegroundWindow(hwnd_);
}

void Window::minimize() {
  ShowWindow(hwnd_, SW_MINIMIZE);
}

void Window::toggle_maximize() {
  if (fullscreen_) return;
  ShowWindow(hwnd_, IsZoomed(hwnd_) ? SW_RESTORE : SW_MAXIMIZE);
}

void Window::close() {
  PostMessageW(hwnd_, WM_CLOSE, 0, 0);
}

void Window::start_dragging(int click_count) {
  if (fullscreen_) return;
  POINT point{};
  GetCursorPos(&point);
  bool double_click = click_count == 2;
  if (click_count == 0) {
    // No click count from the page: tell a double click by time and distance.
    const DWORD now = GetTickCount();
    double_click = last_drag_time_ != 0 && now - last_drag_time_ <= GetDoubleClickTime() &&
                   std::abs(point.x - last_drag_point_.x) <= GetSystemMetrics(SM_CXDOUBLECLK) / 2 &&
                   std::abs(point.y - last_drag_point_.y) <= GetSystemMetrics(SM_CYDOUBLECLK) / 2;
  }
  if (double_click) {
    last_drag_time_ = 0;
    toggle_maximize();
    return;
  }
  last_drag_time_ = GetTickCount();
  last_drag_point_ = point;
  if (click_count > 2) return;  // a triple click is neither a drag nor a toggle
  // The page asks on its mousedown; a button already released means a plain click.
  if (!primary_button_down()) return;
  // The system's own move loop, as if the title bar had been pressed: snap to the
  // screen's edges and halves, shake, and dragging a maximised window out of it.
  ReleaseCapture();
  PostMessageW(hwnd_, WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(point.x, point.y));
}

void Window::set_fullscreen(bool on) {
  if (on == fullscreen_) return;
  if (on) {
    before_fullscreen_.length = sizeof(before_fullscreen_);
    GetWindowPlacement(hwnd_, &before_fullscreen_);
    style_before_fullscreen_ = GetWindowLongPtrW(hwnd_, GWL_STYLE);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof(monitor);
    GetMonitorInfoW(MonitorFromWindow(hwnd_, MONITOR_DEFAULTTONEAREST), &monitor);
    fullscreen_ = true;
    SetWindowLongPtrW(hwnd_, GWL_STYLE, (style_before_fullscreen_ & ~WS_OVERLAPPEDWINDOW) | WS_POPUP);
    const RECT& r = monitor.rcMonitor;
    SetWindowPos(hwnd_, HWND_TOP, r.left, r.top, r.right - r.left, r.bottom - r.top,
                 SWP_FRAMECHANGED | SWP_NOOWNERZORDER);
  } else {
    fullscreen_ = false;
    SetWindowLongPtrW(hwnd_, GWL_STYLE, style_before_fullscreen_);
    SetWindowPlacement(hwnd_, &before_fullscreen_);
    SetWindowPos(hwnd_, nullptr, 0, 0, 0, 0,
                 SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOOWNERZORDER);
  }
}

bool Window::post(TaskRunner task) {
  auto owned = std::make_unique<TaskRunner>(std::move(task));
  if (!hwnd_ || !PostMessageW(hwnd_, kRunTask, 0, reinterpret_cast<LPARAM>(owned.get()))) return false;
  owned.release();
  return true;
}

Result<void> Window::show_notice(const std::string& title, const std::string& body) {
  if (!hwnd_) return Error{"the window is gone"};
  if (!notice_) notice_ = std::make_unique<Notice>(hwnd_, kNoticeMessage);
  auto icon = reinterpret_cast<HICON>(SendMessageW(hwnd_, WM_GETICON, ICON_SMALL, 0));
  if (!icon) icon = LoadIconW(nullptr, IDI_APPLICATION);
  return notice_->show(title, body, icon);
}

LRESULT Window::hit_test(POINT screen) const {
  const LRESULT standard = DefWindowProcW(hwnd_, WM_NCHITTEST, 0, MAKELPARAM(screen.x, screen.y));
  if (standard != HTCLIENT) return standard;
  POINT client = screen;
  ScreenToClient(hwnd_, &client);
  if (client.y >= top_resize_band()) return HTCLIENT;
  const SIZE frame = frame_of(hwnd_);
  RECT rect{};
  GetClientRect(hwnd_, &rect);
  if (client.x < frame.cx) return HTTOPLEFT;
  if (client.x >= rect.right - frame.cx) return HTTOPRIGHT;
  return HTTOP;
}

LRESULT CALLBACK Window::procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* self = reinterpret_cast<Window*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (!self) {
    if (message == kRunTask) delete reinterpret_cast<TaskRunner*>(lparam);
    return DefWindowProcW(hwnd, message, wparam, lparam);
  }
  return self->handle_message(message, wparam, lparam);
}

LRESULT Window::handle_message(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_NCCALCSIZE: {
      if (!wparam || fullscreen_) break;
      auto* params = reinterpret_cast<NCCALCSIZE_PARAMS*>(lparam);
      const LONG top = params->rgrc[0].top;
      DefWindowProcW(hwnd_, message, wparam, lparam);
      // Keep the invisible side and bottom borders (resizing, the shadow); drop
      // the title bar. A maximised window hangs over the screen's edge by its
      // frame, so its client area starts that much lower.
      params->rgrc[0].top = top + (IsZoomed(hwnd_) ? frame_of(hwnd_).cy : 0);
      return 0;
    }
    case WM_NCHITTEST:
      if (fullscreen_) return HTCLIENT;
      return hit_test(POINT{static_cast<short>(LOWORD(lparam)), static_cast<short>(HIWORD(lparam))});
    case WM_GETMINMAXINFO: {
      auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
      const SIZE frame = frame_of(hwnd_);
      info->ptMinTrackSize.x = scaled(config_.min_width) + 2 * frame.cx;
      info->ptMinTrackSize.y = scaled(config_.min_height) + frame.cy;
      return 0;
    }
    case WM_DPICHANGED: {
      const auto* suggested = reinterpret_cast<const RECT*>(lparam);
      SetWindowPos(hwnd_, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                   suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_SIZE:
      if (bounds_changed_ && wparam != SIZE_MINIMIZED) bounds_changed_(web_view_bounds());
      break;
    case kRunTask: {
      std::unique_ptr<TaskRunner> task(reinterpret_cast<TaskRunner*>(lparam));
      if (*task) (*task)();
      return 0;
    }
    case WM_CLOSE:
      if (on_close_) on_close_();
      DestroyWindow(hwnd_);
      return 0;
    case kNoticeMessage:
      if (notice_) notice_->handle(lparam);
      return 0;
    case WM_DESTROY:
      notice_.reset();
      PostQuitMessage(0);
      return 0;
    case WM_NCDESTROY: {
      const HWND gone = hwnd_;
      hwnd_ = nullptr;
      SetWindowLongPtrW(gone, GWLP_USERDATA, 0);
      return DefWindowProcW(gone, message, wparam, lparam);
    }
    default:
      break;
  }
  return DefWindowProcW(hwnd_, message, wparam, lparam);
}

}  // namespace orvanta::shell::webview2
