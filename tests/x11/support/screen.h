#pragma once
// Helpers that set up a test's X screen: a known picture on it, monitor layouts.
#include <X11/Xlib.h>

#include <array>
#include <cstdint>
#include <string>

#include "support/screen_window.h"

namespace orvanta::testing {

struct Colour {
  std::uint8_t r, g, b;
};
// Top-left, top-right, bottom-left, bottom-right.
inline constexpr std::array<Colour, 4> kScreenQuadrants{
    {{200, 40, 40}, {40, 184, 72}, {48, 64, 216}, {240, 232, 96}}};

// A window covering the whole screen, painted in four coloured quadrants; it
// stays on the screen while the object lives.
class QuadrantPicture : public ScreenWindow {
 public:
  explicit QuadrantPicture(const std::string& display_name);
  // Paints over part of the picture.
  void fill(int x, int y, int width, int height, Colour colour);
};

// Adds a RandR monitor (no output behind it) with the given geometry.
bool add_monitor(Display* display, const char* name, int x, int y, int width, int height, bool primary);

}  // namespace orvanta::testing
