#pragma once
// The platform's screen-capture interface: list the displays, copy one of them.
// One implementation per platform (platform/x11/x11.capture.cpp); app/ picks it.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"

namespace orvanta::capture {

struct DisplayInfo {
  std::string name;
  std::int32_t x = 0, y = 0;           // position on the desktop
  std::int32_t width = 0, height = 0;  // physical pixels
  bool primary = false;
};

// Byte order of one 4-byte pixel in memory. RGBA is the library-level picture;
// a source may hand over its native layout instead (an X server's BGRX, say) so
// that the encoder reads it directly rather than paying for a conversion.
enum class PixelLayout { RGBA, RGBX, BGRA, BGRX, ARGB, XRGB, ABGR, XBGR };

// Offsets of red, green, blue and alpha inside one pixel; alpha -1 where the
// layout has none.
struct ChannelOffsets {
  int r, g, b, a;
};
ChannelOffsets channel_offsets(PixelLayout layout);

// One captured picture: rows top to bottom, `stride` bytes apart (>= 4 * width).
// The pixels belong to the source and stay valid until its next capture.
struct Picture {
  const std::uint8_t* pixels = nullptr;
  std::int32_t width = 0, height = 0;
  std::size_t stride = 0;
  PixelLayout layout = PixelLayout::RGBA;
};

// Red, green, blue, alpha (255 where the layout has no alpha), no padding.
std::vector<std::uint8_t> to_rgba(const Picture& picture);

class DisplaySource {
 public:
  virtual ~DisplaySource() = default;
  // The displays, primary first, then in the system's order; empty when the
  // enumeration fails or finds none.
  virtual std::vector<DisplayInfo> enumerate() = 0;
  // The display's current picture, whole, at its physical size, or why this
  // capture failed (the next one may succeed).
  virtual Result<Picture> capture(const DisplayInfo& display) = 0;
};

}  // namespace orvanta::capture
