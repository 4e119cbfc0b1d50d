#include "support/screen.h"

#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

namespace orvanta::testing {

QuadrantPicture::QuadrantPicture(const std::string& display_name)
    : ScreenWindow(display_name, ExposureMask, false) {
  if (!display_) return;
  for (std::size_t q = 0; q < kScreenQuadrants.size(); ++q) {
    const int x = (q % 2) ? width_ / 2 : 0;
    const int y = (q / 2) ? height_ / 2 : 0;
    fill(x, y, width_ - width_ / 2, height_ - height_ / 2, kScreenQuadrants[q]);
  }
}

void QuadrantPicture::fill(int x, int y, int width, int height, Colour colour) {
  XColor pixel{};
  pixel.red = static_cast<unsigned short>(colour.r * 257);
  pixel.green = static_cast<unsigned short>(colour.g * 257);
  pixel.blue = static_cast<unsigned short>(colour.b * 257);
  XAllocColor(display_, DefaultColormap(display_, DefaultScreen(display_)), &pixel);
  const GC gc = XCreateGC(display_, window_, 0, nullptr);
  XSetForeground(display_, gc, pixel.pixel);
  XFillRectangle(display_, window_, gc, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height));
  XFreeGC(display_, gc);
  XSync(display_, False);
}

bool add_monitor(Display* display, const char* name, int x, int y, int width, int height, bool primary) {
  XRRMonitorInfo* monitor = XRRAllocateMonitor(display, 0);
  if (!monitor) return false;
  monitor->name = XInternAtom(display, name, False);
  monitor->primary = primary;
  monitor->automatic = False;
  monitor->x = x;
  monitor->y = y;
  monitor->width = width;
  monitor->height = height;
  monitor->mwidth = width / 4;
  monitor->mheight = height / 4;
  XRRSetMonitor(display, DefaultRootWindow(display), monitor);
  XRRFreeMonitors(monitor);
  XSync(display, False);
  return true;
}

}  // namespace orvanta::testing
