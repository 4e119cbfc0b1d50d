#pragma once
// The native side of the commands, the same under every window shell: the one
// input-injection handle of the process, the capture service, the command table,
// and the way the process ends once the shell's event loop has returned.
#include <memory>
#include <string_view>

#include "base/result.h"
#include "bridge/commands.h"
#include "capture/capture_state.h"
#include "input/input_injector.h"
#include "input/input_state.h"

namespace orvanta::app {

// The platform's injector, or with ORVANTA_INPUT_BACKEND=none one that accepts
// everything and does nothing (benchmarks of the bridge measure the bridge, not
// the window system).
Result<std::unique_ptr<input::InputInjector>> create_injector();

class Host {
 public:
  Host(std::unique_ptr<input::InputInjector> injector, capture::FrameEncoderFactory open_encoder,
       bridge::ShellHooks shell);
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // One command from the page, decoded and run on the calling (the shell's) thread.
  bridge::Reply invoke(std::string_view name, std::string_view args_json);

  // Stops the capture, releases whatever the partner still holds pressed and ends
  // the process. A capture thread may still be running: it is detached and must
  // not hold up the exit, so no static destructors run under it.
  [[noreturn]] void exit(int status);

 private:
  CaptureState capture_;
  InputState input_;
  bridge::Services services_;
};

}  // namespace orvanta::app
