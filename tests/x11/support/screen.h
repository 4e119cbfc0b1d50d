#pragma once
// Helpers that set up a test's X screen: a known picture on it, monitor layouts.
#include <X11/Xlib.h>

#include <array>
#include <cstdint>
#include <string>

namespace orvanta::testing {

struct Colour {
  std::uint8_t r, g, b;
};
// Top-left, top-right, bottom-left, bottom-right.
inline constexpr std::array<Colour, 4> kScreenQuadrants{
    {{200, 40, 40}, {40, 184, 72}, {48, 64, 216}, {240, 232, 96}}};

// A window covering the whole screen, painted in four coloured quadrants; it
// stays on the screen while the object lives.
class QuadrantPicture {
 public:
  explicit QuadrantPicture(const std::string& display_name);
  ~QuadrantPicture();
  QuadrantPicture(const QuadrantPicture&) = delete;
  QuadrantPicture& operator=(const QuadrantPicture&) = delete;
  int width() const { return width_; }
  int height() const { return height_; }
  // Paints over part of the picture.
  void fill(int x, int y, int width, int height, Colour colour);

 private:
  Display* display_ = nullptr;
  Window window_ = 0;
  int width_ = 0, height_ = 0;
};

// Adds a RandR monitor (no output behind it) with the given geometry.
bool add_monitor(Display* display, const char* name, int x, int y, int width, int height, bool primary);

}  // namespace orvanta::testing
