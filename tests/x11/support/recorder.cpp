#include "support/recorder.h"

#include <X11/Xutil.h>
#include <poll.h>

#include <sstream>

namespace orvanta::testing {

Recorder::Recorder(const std::string& display_name)
    : ScreenWindow(display_name, KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask, true) {
  if (!display_) return;
  XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
  XSync(display_, False);
}

void Recorder::handle(XEvent& event) {
  switch (event.type) {
    case MappingNotify:
      XRefreshKeyboardMapping(&event.xmapping);
      break;
    case KeyPress:
    case KeyRelease: {
      InputEvent recorded;
      recorded.kind = event.type == KeyPress ? InputEvent::KeyDown : InputEvent::KeyUp;
      recorded.detail = event.xkey.keycode;
      recorded.state = event.xkey.state;
      char text[16] = {};
      KeySym keysym = NoSymbol;
      const int n = XLookupString(&event.xkey, text, sizeof text - 1, &keysym, nullptr);
      recorded.keysym = keysym;
      recorded.text.assign(text, n > 0 ? static_cast<std::size_t>(n) : 0);
      events_.push_back(recorded);
      break;
    }
    case ButtonPress:
    case ButtonRelease: {
      InputEvent recorded;
      recorded.kind = event.type == ButtonPress ? InputEvent::ButtonDown : InputEvent::ButtonUp;
      recorded.detail = event.xbutton.button;
      recorded.state = event.xbutton.state;
      events_.push_back(recorded);
      break;
    }
    default:
      break;
  }
}

void Recorder::pump() {
  XSync(display_, False);
  while (XPending(display_) > 0) {
    XEvent event;
    XNextEvent(display_, &event);
    handle(event);
  }
}

std::vector<InputEvent> Recorder::take(std::size_t count, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  pump();
  while (events_.size() < count) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{ConnectionNumber(display_), POLLIN, 0};
    poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 50)));
    pump();
  }
  std::vector<InputEvent> taken;
  taken.swap(events_);
  return taken;
}

std::string describe(const std::vector<InputEvent>& events) {
  std::ostringstream out;
  for (const InputEvent& e : events) {
    switch (e.kind) {
      case InputEvent::KeyDown:
        out << "key down ";
        break;
      case InputEvent::KeyUp:
        out << "key up ";
        break;
      case InputEvent::ButtonDown:
        out << "button down ";
        break;
      case InputEvent::ButtonUp:
        out << "button up ";
        break;
    }
    if (e.kind == InputEvent::KeyDown || e.kind == InputEvent::KeyUp) {
      const char* name = XKeysymToString(e.keysym);
      out << (name ? name : "NoSymbol") << " (keycode " << e.detail << ", text \"" << e.text << "\")";
    } else {
      out << e.detail;
    }
    out << "; ";
  }
  return out.str();
}

}  // namespace orvanta::testing
