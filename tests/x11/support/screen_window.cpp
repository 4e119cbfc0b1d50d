#include "support/screen_window.h"

namespace orvanta::testing {

ScreenWindow::ScreenWindow(const std::string& display_name, long event_mask, bool black) {
  display_ = XOpenDisplay(display_name.c_str());
  if (!display_) return;
  const int screen = DefaultScreen(display_);
  width_ = DisplayWidth(display_, screen);
  height_ = DisplayHeight(display_, screen);
  XSetWindowAttributes attributes{};
  unsigned long fields = CWOverrideRedirect | CWEventMask;
  attributes.override_redirect = True;
  attributes.event_mask = event_mask | StructureNotifyMask;
  if (black) {
    attributes.background_pixel = BlackPixel(display_, screen);
    fields |= CWBackPixel;
  }
  window_ = XCreateWindow(display_, DefaultRootWindow(display_), 0, 0, static_cast<unsigned>(width_),
                          static_cast<unsigned>(height_), 0, CopyFromParent, InputOutput, CopyFromParent,
                          fields, &attributes);
  XMapRaised(display_, window_);
  for (;;) {
    XEvent event;
    XWindowEvent(display_, window_, StructureNotifyMask, &event);
    if (event.type == MapNotify) break;
  }
}

ScreenWindow::~ScreenWindow() {
  if (display_) XCloseDisplay(display_);
}

}  // namespace orvanta::testing
