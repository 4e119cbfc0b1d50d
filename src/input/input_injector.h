#pragma once
// The platform's input-injection interface. One implementation per platform
// (platform/x11/x11.input.cpp), picked by app/; the core never talks to a
// window system itself. An injector is used by one thread at a time (the input
// thread of InputState); it may queue what it sends until flush().
#include <cstdint>
#include <string_view>

#include "base/result.h"

namespace orvanta::input {

enum class Button { Left, Middle, Right, Back, Forward };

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

// A rectangle of the desktop in physical pixels.
struct Area {
  std::int32_t x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const Area&, const Area&) = default;
};

// A wheel call scrolls at most this many notches each way; more is a flood, not a gesture.
inline constexpr std::int32_t kMaxWheelNotches = 100;

// Outcomes are not reported: an injection the system refuses is dropped.
class InputInjector {
 public:
  virtual ~InputInjector() = default;
  // Absolute pixels, origin at the primary display's top-left corner.
  virtual void move_pointer(std::int32_t x, std::int32_t y) = 0;
  // Presses or releases one button; a pressed one stays held until released.
  virtual void press_button(Button button, bool down) = 0;
  // Whole wheel notches: dy < 0 up, dy > 0 down, dx < 0 left, dx > 0 right.
  virtual void scroll(std::int32_t dx, std::int32_t dy) = 0;
  // Presses or releases the key at the physical position that a UI Events `code`
  // ("KeyC", "ControlLeft", "Numpad7") names; an unknown code does nothing.
  virtual void press_key(std::string_view code, bool down) = 0;
  // Press and release of a named key, at once.
  virtual void click_key(Key key) = 0;
  // Types one Unicode character by what it is, whatever key the layout has for it.
  virtual void type_character(char32_t character) = 0;
  // Releases every key and button that press_button / press_key left held.
  virtual void release_all() = 0;
  // The primary display, in desktop pixels.
  virtual Result<Area> primary_area() = 0;
  // Hands everything queued so far to the system; the end of every batch.
  virtual void flush() = 0;
  // Returns once the system has acted on everything handed to it.
  virtual void settle() = 0;
};

}  // namespace orvanta::input
