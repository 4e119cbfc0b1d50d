#include "capture/frame_encoder.h"

namespace orvanta::capture {

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text((bytes.size() + 2) / 3 * 4, '=');
  char* out = text.data();
  const std::uint8_t* in = bytes.data();
  std::size_t left = bytes.size();
  for (; left >= 3; left -= 3, in += 3, out += 4) {
    const std::uint32_t triple = (std::uint32_t{in[0]} << 16) | (std::uint32_t{in[1]} << 8) | in[2];
    out[0] = kAlphabet[(triple >> 18) & 63];
    out[1] = kAlphabet[(triple >> 12) & 63];
    out[2] = kAlphabet[(triple >> 6) & 63];
    out[3] = kAlphabet[triple & 63];
  }
  if (left > 0) {
    const std::uint32_t triple = (std::uint32_t{in[0]} << 16) | (left == 2 ? std::uint32_t{in[1]} << 8 : 0);
    out[0] = kAlphabet[(triple >> 18) & 63];
    out[1] = kAlphabet[(triple >> 12) & 63];
    if (left == 2) out[2] = kAlphabet[(triple >> 6) & 63];
  }
  return text;
}

}  // namespace orvanta::capture
