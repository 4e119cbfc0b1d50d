#include "shell/placement.h"

#include <algorithm>

namespace orvanta::shell {
namespace {

constexpr int kMinGrabWidth = 100;  // of the top band, on one screen

Rect intersect(const Rect& a, const Rect& b) {
  const int left = std::max(a.x, b.x);
  const int top = std::max(a.y, b.y);
  const int right = std::min(a.x + a.width, b.x + b.width);
  const int bottom = std::min(a.y + a.height, b.y + b.height);
  return {left, top, std::max(0, right - left), std::max(0, bottom - top)};
}

}  // namespace

Placement place_window(const Rect& saved, const std::vector<Rect>& screens, int min_width, int min_height) {
  Placement placement;
  int max_width = 0;
  int max_height = 0;
  for (const Rect& screen : screens) {
    max_width = std::max(max_width, screen.width);
    max_height = std::max(max_height, screen.height);
  }
  placement.width = std::max(min_width, max_width > 0 ? std::min(saved.width, max_width) : saved.width);
  placement.height = std::max(min_height, max_height > 0 ? std::min(saved.height, max_height) : saved.height);

  const Rect band{saved.x, saved.y, placement.width, kGrabBand};
  const int needed_width = std::min(kMinGrabWidth, placement.width);
  placement.has_position = std::any_of(screens.begin(), screens.end(), [&](const Rect& screen) {
    const Rect on_screen = intersect(band, screen);
    return on_screen.width >= needed_width && on_screen.height >= kGrabBand / 2;
  });
  if (placement.has_position) {
    placement.x = saved.x;
    placement.y = saved.y;
  }
  return placement;
}

}  // namespace orvanta::shell
