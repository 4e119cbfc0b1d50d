// X11: XTest and XKB for input, RandR and MIT-SHM for capture, on the display
// that the DISPLAY variable names.
#include "app/platform.h"
#include "platform/x11/x11.capture.h"
#include "platform/x11/x11.input.h"
#include "platform/x11/x11.shortcut.h"

namespace orvanta::app::platform {

Result<std::unique_ptr<input::InputInjector>> create_injector() {
  return x11::create_injector(nullptr);
}

std::unique_ptr<capture::DisplaySource> create_display_source() {
  return x11::create_display_source(nullptr);
}

Result<std::shared_ptr<void>> watch_stop_shortcut(std::function<void()> pressed) {
  auto watch = x11::watch_stop_shortcut(nullptr, std::move(pressed));
  if (!watch) return watch.error();
  return std::shared_ptr<void>(std::move(*watch));
}

}  // namespace orvanta::app::platform
