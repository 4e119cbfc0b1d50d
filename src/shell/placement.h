#pragma once
// Where a window goes when it opens with the size and position it had last time.
// Qt-free, so that the rules are unit-tested without a display.
#include <optional>
#include <vector>

namespace orvanta::shell {

struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

struct Placement {
  int width = 0;
  int height = 0;
  bool has_position = false;  // false: the window system places the window
  int x = 0;
  int y = 0;
};

// Height of the band along the top of the window that the user grabs to move it.
inline constexpr int kGrabBand = 30;

// The size is kept (never below the minimum, never above the largest screen);
// the position only when enough of the top band lies on one of `screens` (their
// available areas) for the window to be grabbed there. A position off every
// current screen (a monitor unplugged since) is dropped.
Placement place_window(const Rect& saved, const std::vector<Rect>& screens, int min_width, int min_height);

}  // namespace orvanta::shell
