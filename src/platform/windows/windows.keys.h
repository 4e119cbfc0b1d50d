#pragma once
// Where a UI Events KeyboardEvent.code ("KeyC", "ControlLeft", "Numpad7") sits on a
// PC keyboard: its scan code, so that the key at that position is pressed whatever
// the host's layout makes of it. Keys without a usable scan code (media and
// browser keys, Pause, PrintScreen, NumLock) go by their virtual-key code.
#include <windows.h>

#include <optional>
#include <string_view>

namespace orvanta::windows {

struct KeyLocation {
  WORD scan = 0;          // set-1 scan code without the E0 prefix; 0: use `vk`
  bool extended = false;  // the E0 prefix
  WORD vk = 0;            // for keys sent by virtual-key code
};

std::optional<KeyLocation> key_location(std::string_view code);

// The SendInput event that presses (down) or releases the key.
INPUT key_input(const KeyLocation& key, bool down);

}  // namespace orvanta::windows
