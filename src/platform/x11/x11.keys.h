#pragma once
// Where a UI Events `code` (the physical key, "KeyC", "ControlLeft", "Numpad7")
// sits on an X keyboard: its XKB key name, which names the position whatever the
// layout, and the keysym of that key on a US layout for servers whose keymap
// carries no key names.
#include <X11/X.h>

#include <optional>
#include <string_view>

namespace orvanta::x11 {

struct KeyLocation {
  std::string_view xkb_name;  // empty where XKB has no stable name (media keys)
  KeySym keysym;
};

std::optional<KeyLocation> key_location(std::string_view code);

}  // namespace orvanta::x11
