#pragma once
// A window of the test's own that covers the screen, holds the keyboard focus
// and records every key and button event that reaches it.
#include <X11/Xlib.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/screen_window.h"

namespace orvanta::testing {

struct InputEvent {
  enum Kind { KeyDown, KeyUp, ButtonDown, ButtonUp } kind = KeyDown;
  unsigned detail = 0;  // keycode or button number
  KeySym keysym = 0;    // the symbol the key shows under the event's modifier state
  std::string text;     // what the key types (empty for function keys)
  unsigned state = 0;   // modifier mask at the time of the event
};

class Recorder : public ScreenWindow {
 public:
  explicit Recorder(const std::string& display_name);

  // Waits until `count` key or button events have arrived (or the timeout
  // passes) and returns everything recorded so far, emptying the record.
  std::vector<InputEvent> take(std::size_t count,
                               std::chrono::milliseconds timeout = std::chrono::milliseconds(3000));
  // Reads whatever has arrived, without waiting.
  void pump();

 private:
  void handle(XEvent& event);
  std::vector<InputEvent> events_;
};

std::string describe(const std::vector<InputEvent>& events);

}  // namespace orvanta::testing
