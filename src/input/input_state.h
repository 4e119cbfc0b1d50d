#pragma once
// The one input-injection handle of the process, created once at start-up and
// shared by the three input commands.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>

#include "input/input_injector.h"

namespace orvanta {

struct InputState {
  explicit InputState(std::unique_ptr<input::InputInjector> injector) : injector(std::move(injector)) {}
  std::mutex mutex;
  std::unique_ptr<input::InputInjector> injector;
};

// Each holds the mutex for one injection and drops the outcome: a failed or
// unknown injection is not reported to the page.
void mouse_move(InputState& state, std::int32_t x, std::int32_t y);
void mouse_click(InputState& state, std::string_view button);
void key_press(InputState& state, std::string_view key);

}  // namespace orvanta
