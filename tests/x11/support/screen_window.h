#pragma once
// A connection of the test's own with one window over the whole screen on it:
// mapped, raised and out of any window manager's hands (override-redirect). The
// window and the connection close with the object.
#include <X11/Xlib.h>

#include <string>

namespace orvanta::testing {

class ScreenWindow {
 public:
  ScreenWindow(const ScreenWindow&) = delete;
  ScreenWindow& operator=(const ScreenWindow&) = delete;

  bool ready() const { return display_ != nullptr; }
  Display* display() const { return display_; }
  int width() const { return width_; }
  int height() const { return height_; }

 protected:
  // `event_mask`: the events the window reports (its mapping is waited for in
  // any case). `black`: a black background; without it the window has none and
  // keeps what is drawn on it.
  ScreenWindow(const std::string& display_name, long event_mask, bool black);
  ~ScreenWindow();

  Display* display_ = nullptr;
  Window window_ = 0;
  int width_ = 0, height_ = 0;
};

}  // namespace orvanta::testing
