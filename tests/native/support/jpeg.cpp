/*
 * Turns base64 text into bytes, decodes JPEG bytes to RGB through TurboJPEG, and reads a JPEG's
 * layout directly from its marker segments. The functions share no state. The two decoders report
 * failure as nullopt, while the layout reader returns whatever it had filled in when it stopped.
 */
#include "support/jpeg.h"

#include <turbojpeg.h>

namespace orvanta::testing {

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int v[4];
    int padding = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = text[i + k];
      // Padding counts only in the last two places of the final group; elsewhere "=" reaches
      // value(), gives -1 and fails. "TQ==" has padding 2 and yields the single byte 0x4D.
      if (c == '=' && last && k >= 2) {
        v[k] = 0;
        ++padding;
        continue;
      }
      if (padding > 0) return std::nullopt;  // data after "="
      v[k] = value(c);
      if (v[k] < 0) return std::nullopt;
    }
    const std::uint32_t triple = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    out.push_back(static_cast<std::uint8_t>(triple >> 16));
    if (padding < 2) out.push_back(static_cast<std::uint8_t>(triple >> 8));
    if (padding < 1) out.push_back(static_cast<std::uint8_t>(triple));
  }
  return out;
}

std::optional<DecodedJpeg> decode_jpeg(std::span<const std::uint8_t> jpeg) {
  tjhandle handle = tjInitDecompress();
  if (!handle) return std::nullopt;
  DecodedJpeg decoded;
  int subsampling = 0, colorspace = 0;
  auto* data = const_cast<unsigned char*>(jpeg.data());
  bool ok = tjDecompressHeader3(handle, data, jpeg.size(), &decoded.width, &decoded.height, &subsampling,
                                &colorspace) == 0;
  if (ok) {
    decoded.rgb.resize(static_cast<std::size_t>(decoded.width) * decoded.height * 3);
    // Pitch 0 means tightly packed rows, which the index arithmetic in rgb_at relies on.
    ok = tjDecompress2(handle, data, jpeg.size(), decoded.rgb.data(), decoded.width, 0, decoded.height,
                       TJPF_RGB, 0) == 0;
  }
  tjDestroy(handle);
  if (!ok) return std::nullopt;
  return decoded;
}

JpegLayout inspect_jpeg(std::span<const std::uint8_t> jpeg) {
  JpegLayout layout;
  if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) return layout;
  std::size_t at = 2;
  bool first = true;
  while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF) {
    const std::uint8_t marker = jpeg[at + 1];
    // The big-endian length counts its own two bytes but not the marker: 00 10 is 16, so the next
    // segment starts 18 bytes on.
    const std::size_t length = (std::size_t{jpeg[at + 2]} << 8) | jpeg[at + 3];
    if (at + 2 + length > jpeg.size()) break;
    const std::uint8_t* body = jpeg.data() + at + 4;
    if (first && marker == 0xE0 && length >= 7) {
      // The explicit size 5 keeps the terminating NUL in the comparison.
      layout.jfif = std::string_view(reinterpret_cast<const char*>(body), 5) == std::string_view("JFIF\0", 5);
    }
    if (marker == 0xC0 || marker == 0xC2) {
      layout.baseline = marker == 0xC0 && body[0] == 8;
      layout.progressive = marker == 0xC2;
      layout.components = body[5];
      break;
    }
    first = false;
    at += 2 + length;
  }
  return layout;
}

}  // namespace orvanta::testing
