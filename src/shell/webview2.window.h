#pragma once
// The main window on Win32: frameless (the page draws the title bar) yet with the
// system's resize borders, shadow, snap and maximise, sized in logical pixels
// and kept right across monitors of different DPI.
#include <windows.h>

#include <functional>
#include <memory>
#include <string>

#include "base/result.h"
#include "shell/context.h"

namespace orvanta::shell::webview2 {

class Notice;

class Window {
 public:
  // Called on WM_SIZE etc. with the client rectangle the web view should fill.
  using BoundsChanged = std::function<void(RECT)>;
  // Called for messages the window posts to itself from other threads.
  using TaskRunner = std::function<void()>;

  Window(const WindowConfig& config, HICON icon_big, HICON icon_small);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  HWND handle() const { return hwnd_; }
  const std::string& label() const { return label_; }
  bool ok() const { return hwnd_ != nullptr; }

  void on_bounds_changed(BoundsChanged callback) { bounds_changed_ = std::move(callback); }
  void on_close(std::function<void()> callback) { on_close_ = std::move(callback); }
  void set_icons(HICON big, HICON small);

  RECT web_view_bounds() const;
  void show();
  void minimize();
  void toggle_maximize();
  void close();
  // The page's title bar asked for a drag on mousedown: a system move loop (with
  // snap), or a maximise toggle for the second click of a double click.
  void start_dragging(int click_count);
  void set_fullscreen(bool on);

  // Runs `task` on the window's thread (thread-safe; false once the window is gone).
  bool post(TaskRunner task);
  // A desktop notification that brings the window to the front when clicked.
  Result<void> show_notice(const std::string& title, const std::string& body);

 private:
  static LRESULT CALLBACK procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT handle_message(UINT message, WPARAM wparam, LPARAM lparam);
  int scaled(int logical) const;
  int top_resize_band() const;
  LRESULT hit_test(POINT screen) const;

  HWND hwnd_ = nullptr;
  std::string label_;
  WindowConfig config_;
  BoundsChanged bounds_changed_;
  std::function<void()> on_close_;
  bool fullscreen_ = false;
  WINDOWPLACEMENT before_fullscreen_{};
  LONG_PTR style_before_fullscreen_ = 0;
  DWORD last_drag_time_ = 0;
  POINT last_drag_point_{};
  std::unique_ptr<Notice> notice_;  // made with the first notice
};

}  // namespace orvanta::shell::webview2
