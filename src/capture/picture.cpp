#include "capture/display_source.h"

namespace orvanta::capture {

ChannelOffsets channel_offsets(PixelLayout layout) {
  switch (layout) {
    case PixelLayout::RGBA:
      return {0, 1, 2, 3};
    case PixelLayout::RGBX:
      return {0, 1, 2, -1};
    case PixelLayout::BGRA:
      return {2, 1, 0, 3};
    case PixelLayout::BGRX:
      return {2, 1, 0, -1};
    case PixelLayout::ARGB:
      return {1, 2, 3, 0};
    case PixelLayout::XRGB:
      return {1, 2, 3, -1};
    case PixelLayout::ABGR:
      return {3, 2, 1, 0};
    case PixelLayout::XBGR:
      return {3, 2, 1, -1};
  }
  return {0, 1, 2, 3};
}

std::vector<std::uint8_t> to_rgba(const Picture& picture) {
  const auto [r, g, b, a] = channel_offsets(picture.layout);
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
