// Placeholder until the X11 input issue lands: the tables and the injection.
#include "input/input_state.h"

namespace orvanta {
void mouse_move(InputState& state, std::int32_t x, std::int32_t y) {
  std::lock_guard lock(state.mutex);
  (void)state.injector->move_pointer(x, y);
}
void mouse_click(InputState&, std::string_view) {}
void key_press(InputState&, std::string_view) {}
}  // namespace orvanta
