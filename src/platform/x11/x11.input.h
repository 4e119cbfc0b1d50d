#pragma once
// XTest input injection on an X display.
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "input/input_injector.h"

namespace orvanta::x11 {

// How long a temporarily remapped keycode keeps its character after the stroke.
// Clients look the new mapping up when they see the change notice, which must
// happen before the mapping is put back, or they read the key as nothing.
inline constexpr std::chrono::milliseconds kRemapSettle{80};

struct InjectorOptions {
  // Called between a stroke on a remapped spare keycode and the restoring of its
  // mapping; empty means: sleep kRemapSettle.
  std::function<void()> settle_remapped_stroke;
};

// nullptr (the DISPLAY variable) or an explicit display name. Fails (nullptr and
// `error` set) when the display cannot be opened or lacks the XTEST extension.
std::unique_ptr<input::InputInjector> create_injector(const char* display_name, InjectorOptions options,
                                                      std::string& error);

}  // namespace orvanta::x11
