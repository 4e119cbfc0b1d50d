#pragma once
// Windows of the tests' own on the (Wine) desktop: one that covers the screen and
// records the input that reaches it, one that shows a known picture.
#include <windows.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace orvanta::testing {

struct Received {
  enum Kind { Move, ButtonDown, ButtonUp, Wheel, HorizontalWheel, KeyDown, KeyUp, Char } kind;
  int value = 0;  // button 1-5 (left, middle, right, back, forward), wheel delta, virtual key, UTF-16 unit
  POINT at{};     // screen position for pointer messages
};

// A topmost window over the whole primary display, shown and given the keyboard
// focus; `owner` reaches `procedure` as the window's user data. Destroyed with the
// object.
class ScreenCover {
 public:
  ScreenCover(const wchar_t* class_name, WNDPROC procedure, void* owner);
  ~ScreenCover();
  ScreenCover(const ScreenCover&) = delete;
  ScreenCover& operator=(const ScreenCover&) = delete;
  HWND handle() const { return hwnd_; }

 private:
  HWND hwnd_ = nullptr;
};

class Witness {
 public:
  Witness();

  bool ready() const { return cover_.handle() != nullptr; }
  HWND handle() const { return cover_.handle(); }

  // Handles messages until `done` holds or the time is up; true when it held.
  bool pump_until(const std::function<bool(const std::vector<Received>&)>& done,
                  std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));
  // Handles whatever has arrived for a moment and forgets it.
  void settle(std::chrono::milliseconds time = std::chrono::milliseconds(300));

  const std::vector<Received>& received() const { return received_; }
  void clear() { received_.clear(); }
  // The typed characters so far, as UTF-8.
  std::string text() const;

 private:
  static LRESULT CALLBACK procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  std::vector<Received> received_;
  ScreenCover cover_;  // last: its window's messages may reach received_ at once
};

// A window covering the primary display, painted in four coloured quadrants.
struct Rgb {
  std::uint8_t r, g, b;
};
inline constexpr Rgb kQuadrants[4] = {{200, 40, 40}, {40, 184, 72}, {48, 64, 216}, {240, 232, 96}};

class QuadrantWindow {
 public:
  QuadrantWindow();
  bool ready() const { return cover_.handle() != nullptr; }
  // Lets the window paint and the display show it.
  void show_for(std::chrono::milliseconds time);

 private:
  static LRESULT CALLBACK procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  ScreenCover cover_;
};

// A decoded JPEG: 3 bytes (red, green, blue) a pixel, rows without padding.
struct DecodedImage {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgb;
  Rgb at(int x, int y) const {
    const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 3;
    return {rgb[i], rgb[i + 1], rgb[i + 2]};
  }
};
// Decodes with the Windows Imaging Component; false when it is not a JPEG it reads.
bool decode_jpeg(const std::uint8_t* data, std::size_t size, DecodedImage& out);

}  // namespace orvanta::testing
