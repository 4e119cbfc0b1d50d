// X11: ask the server. Kept apart because Xlib's macros clash with Qt and our names.
#include <QGuiApplication>
#include <qguiapplication_platform.h>

#include <X11/Xlib.h>

#include "shell/pointer.h"

namespace orvanta::shell {

bool primary_button_down() {
  if (auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()) {
    if (Display* display = x11->display()) {
      ::Window root = 0;
      ::Window child = 0;
      int root_x = 0, root_y = 0, x = 0, y = 0;
      unsigned int mask = 0;
      if (XQueryPointer(display, DefaultRootWindow(display), &root, &child, &root_x, &root_y, &x, &y,
                        &mask)) {
        return (mask & Button1Mask) != 0;
      }
    }
  }
  return (QGuiApplication::mouseButtons() & Qt::LeftButton) != 0;  // Wayland and others
}

}  // namespace orvanta::shell
