#pragma once
// A global key combination on an X display: a passive grab on the root window,
// watched by a thread with a connection of its own.
#include <functional>
#include <memory>

#include "base/result.h"

namespace orvanta::x11 {

class ShortcutWatch {
 public:
  virtual ~ShortcutWatch() = default;  // ungrabs and ends the thread
};

// Calls `pressed` on the watching thread each time Ctrl+Alt+Shift+S goes down,
// whatever lock modifiers (Caps Lock, Num Lock) are on, and whichever client has
// the focus. Fails when the display cannot be opened or another client already
// holds the combination.
Result<std::unique_ptr<ShortcutWatch>> watch_stop_shortcut(const char* display_name,
                                                           std::function<void()> pressed);

}  // namespace orvanta::x11
