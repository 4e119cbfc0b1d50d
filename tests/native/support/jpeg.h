#pragma once
// Decoding and inspecting the frames that the capture loop emits.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta::testing {

// Strict RFC 4648 decoding (standard alphabet, "=" padding, nothing else).
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

struct DecodedJpeg {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgb;  // 3 bytes a pixel, no padding
  std::uint8_t rgb_at(int x, int y, int channel) const {
    return rgb[(static_cast<std::size_t>(y) * width + x) * 3 + channel];
  }
};
std::optional<DecodedJpeg> decode_jpeg(std::span<const std::uint8_t> jpeg);

struct JpegLayout {
  bool jfif = false;      // APP0 "JFIF" right after SOI
  bool baseline = false;  // SOF0, 8-bit samples
  int components = 0;
  bool progressive = false;
};
JpegLayout inspect_jpeg(std::span<const std::uint8_t> jpeg);

}  // namespace orvanta::testing
