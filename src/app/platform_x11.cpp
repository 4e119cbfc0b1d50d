// X11: XTest and XKB for input, RandR and MIT-SHM for capture, on the display
// that the DISPLAY variable names.
#include "app/platform.h"
#include "platform/x11/x11.capture.h"
#include "platform/x11/x11.input.h"

namespace orvanta::app::platform {

Result<std::unique_ptr<input::InputInjector>> create_injector() {
  return x11::create_injector(nullptr);
}

std::unique_ptr<capture::DisplaySource> create_display_source() {
  return x11::create_display_source(nullptr);
}

}  // namespace orvanta::app::platform
