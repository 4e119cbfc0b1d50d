#pragma once
// The window-system adapters of this build. One implementation file per platform
// (platform_x11.cpp), chosen by app/CMakeLists.txt; nothing outside app/ names a
// platform, everything else sees the core's interfaces only.
#include <functional>
#include <memory>

#include "base/result.h"
#include "capture/display_source.h"
#include "input/input_injector.h"

namespace orvanta::app::platform {

// The injector on the default display, or why there is none.
Result<std::unique_ptr<input::InputInjector>> create_injector();

// A display source on the default display, or nullptr when it cannot be opened.
// Called on each capture thread.
std::unique_ptr<capture::DisplaySource> create_display_source();

// Calls `pressed` (on a thread of the platform's) whenever the host user presses
// the global stop-sharing shortcut, Ctrl+Alt+Shift+S, until the handle goes.
Result<std::shared_ptr<void>> watch_stop_shortcut(std::function<void()> pressed);

}  // namespace orvanta::app::platform
