// Windows: SendInput for input, DXGI Desktop Duplication (GDI where it is missing)
// for capture, the Windows Imaging Component for JPEG.
#include "app/platform.h"
#include "platform/windows/windows.capture.h"
#include "platform/windows/windows.input.h"

namespace orvanta::app::platform {

Result<std::unique_ptr<input::InputInjector>> create_injector() {
  return windows::create_injector();
}

std::unique_ptr<capture::DisplaySource> create_display_source() {
  return windows::create_display_source();
}

Result<std::shared_ptr<void>> watch_stop_shortcut(std::function<void()>) {
  return Error{"the stop-sharing shortcut is not built for Windows yet"};
}

}  // namespace orvanta::app::platform
