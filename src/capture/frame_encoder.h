#pragma once
// Picture -> compressed frame (JPEG, by the encoder the application picks) -> Base64 text.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "capture/display_source.h"

namespace orvanta::capture {

// Turns pictures into frames. Not thread-safe; a capture loop owns one.
class FrameEncoder {
 public:
  virtual ~FrameEncoder() = default;
  // The frame of the picture's red, green and blue channels (alpha is dropped),
  // valid until the next call; empty on failure.
  virtual std::span<const std::uint8_t> encode(const Picture& picture) = 0;
};

// Called on the capture thread; nullptr when no encoder can be made.
using FrameEncoderFactory = std::function<std::unique_ptr<FrameEncoder>()>;

// RFC 4648 Base64: standard alphabet, "=" padding, no line breaks.
std::string base64_encode(std::span<const std::uint8_t> bytes);

}  // namespace orvanta::capture
