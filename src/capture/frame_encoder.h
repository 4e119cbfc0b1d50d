#pragma once
// Picture -> baseline JFIF JPEG (quality 75) -> Base64 text.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "capture/display_source.h"

namespace orvanta::capture {

inline constexpr int kJpegQuality = 75;

// One TurboJPEG compressor and one output buffer, reused frame after frame.
// Not thread-safe; a capture loop owns one.
class JpegEncoder {
 public:
  JpegEncoder();
  ~JpegEncoder();
  JpegEncoder(const JpegEncoder&) = delete;
  JpegEncoder& operator=(const JpegEncoder&) = delete;

  bool ready() const { return handle_ != nullptr; }
  // The JPEG of the picture's red, green and blue channels (alpha is dropped),
  // valid until the next call; empty on failure.
  std::span<const std::uint8_t> encode(const Picture& picture);

 private:
  void* handle_ = nullptr;
  unsigned char* buffer_ = nullptr;
  unsigned long capacity_ = 0;
};

// RFC 4648 Base64: standard alphabet, "=" padding, no line breaks.
std::string base64_encode(std::span<const std::uint8_t> bytes);

}  // namespace orvanta::capture
