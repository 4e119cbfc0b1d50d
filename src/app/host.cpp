/*
 * Chooses the input injector, builds the services that page commands run against from the input
 * and capture state, and winds both down before ending the process.
 */
#include "app/host.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "app/platform.h"
#include "input/null_injector.h"

namespace orvanta::app {

Result<std::unique_ptr<input::InputInjector>> create_injector() {
  const char* backend = std::getenv("ORVANTA_INPUT_BACKEND");
  // Only the exact text "none" matches; unset, empty or "None" gets the platform's injector.
  if (backend && std::string_view(backend) == "none") return input::make_null_injector();
  return platform::create_injector();
}

Host::Host(std::unique_ptr<input::InputInjector> injector, capture::FrameEncoderFactory open_encoder,
           bridge::ShellHooks shell)
    : capture_{.services = {.open_source = platform::create_display_source,
                            .open_encoder = std::move(open_encoder)}},
      input_(std::move(injector)),
      services_{input_, capture_, std::move(shell)} {}

bridge::Reply Host::invoke(std::string_view name, std::string_view args_json) {
  return bridge::invoke(services_, name, args_json);
}

void Host::exit(int status) {
  stop_capture(capture_);
  input_.release_all();
  input_.wait_idle();
  // _Exit need not flush stdio buffers, so pending output could be lost without this.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

}  // namespace orvanta::app
