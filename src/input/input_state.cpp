#include "input/input_state.h"

#include <type_traits>
#include <variant>

#include "input/key_tables.h"

namespace orvanta {

// Outcomes are dropped on purpose: the page is never told that an injection failed.

void mouse_move(InputState& state, std::int32_t x, std::int32_t y) {
  std::lock_guard lock(state.mutex);
  if (state.injector) (void)state.injector->move_pointer(x, y);
}

void mouse_click(InputState& state, std::string_view button) {
  const auto which = input::button_from_name(button);
  if (!which) return;
  std::lock_guard lock(state.mutex);
  if (state.injector) (void)state.injector->click_button(*which);
}

void key_press(InputState& state, std::string_view key) {
  const auto stroke = input::key_from_name(key);
  if (!stroke) return;
  std::lock_guard lock(state.mutex);
  if (!state.injector) return;
  std::visit(
      [&](auto value) {
        if constexpr (std::is_same_v<decltype(value), input::Key>) {
          (void)state.injector->click_key(value);
        } else {
          (void)state.injector->type_character(value.value);
        }
      },
      *stroke);
}

}  // namespace orvanta
