#pragma once
// XTest input injection on an X display.
#include <chrono>
#include <memory>

#include "base/result.h"
#include "input/input_injector.h"

namespace orvanta::x11 {

// How long a spare keycode lent to a character keeps it after its last stroke.
// Clients look the new mapping up when they get round to the change notice,
// which must happen before the mapping is put back, or they read the key as
// nothing; our own window, for one, only does so after the command returns.
// The old mapping is put back by a thread of the injector's own.
inline constexpr std::chrono::milliseconds kRemapHold{1000};

struct InjectorOptions {
  std::chrono::milliseconds remap_hold = kRemapHold;
};

// nullptr (the DISPLAY variable) or an explicit display name. Fails when the
// display cannot be opened or lacks the XTEST extension.
Result<std::unique_ptr<input::InputInjector>> create_injector(const char* display_name,
                                                              InjectorOptions options = {});

}  // namespace orvanta::x11
