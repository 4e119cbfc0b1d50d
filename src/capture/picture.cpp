#include "capture/display_source.h"

namespace orvanta::capture {

std::vector<std::uint8_t> to_rgba(const Picture& picture) {
  // Offsets of red, green, blue and alpha (-1: none) inside one pixel.
  int r = 0, g = 1, b = 2, a = 3;
  switch (picture.layout) {
    case PixelLayout::RGBA:
      break;
    case PixelLayout::RGBX:
      a = -1;
      break;
    case PixelLayout::BGRA:
      r = 2, g = 1, b = 0, a = 3;
      break;
    case PixelLayout::BGRX:
      r = 2, g = 1, b = 0, a = -1;
      break;
    case PixelLayout::ARGB:
      r = 1, g = 2, b = 3, a = 0;
      break;
    case PixelLayout::XRGB:
      r = 1, g = 2, b = 3, a = -1;
      break;
    case PixelLayout::ABGR:
      r = 3, g = 2, b = 1, a = 0;
      break;
    case PixelLayout::XBGR:
      r = 3, g = 2, b = 1, a = -1;
      break;
  }
  if (!picture.pixels || picture.width <= 0 || picture.height <= 0) return {};
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(picture.width) * picture.height * 4);
  std::uint8_t* out = rgba.data();
  for (std::int32_t y = 0; y < picture.height; ++y) {
    const std::uint8_t* row = picture.pixels + static_cast<std::size_t>(y) * picture.stride;
    for (std::int32_t x = 0; x < picture.width; ++x, row += 4, out += 4) {
      out[0] = row[r];
      out[1] = row[g];
      out[2] = row[b];
      out[3] = a < 0 ? 255 : row[a];
    }
  }
  return rgba;
}

}  // namespace orvanta::capture
