#pragma once
// The platform's input-injection interface. One implementation per platform
// (platform/x11/x11.input.cpp), picked by app/; the core never talks to a
// window system itself.
#include <cstdint>

namespace orvanta::input {

enum class Button { Left, Middle, Right };

enum class Key {
  Enter,
  Backspace,
  Tab,
  Escape,
  Shift,
  Control,
  Alt,
  Meta,
  ArrowUp,
  ArrowDown,
  ArrowLeft,
  ArrowRight,
  Space,
};

// Every operation presses and releases at once; none leaves a key or button held.
// Each returns false when the system did not take the whole injection.
class InputInjector {
 public:
  virtual ~InputInjector() = default;
  virtual bool move_pointer(std::int32_t x, std::int32_t y) = 0;  // absolute pixels, primary display
  virtual bool click_button(Button button) = 0;
  virtual bool click_key(Key key) = 0;
  virtual bool type_character(char character) = 0;  // one ASCII byte on the current layout
};

}  // namespace orvanta::input
