// The lead byte of a UTF-8 sequence, as both the JSON scanner and the WebSocket
// text validator check it: overlong forms, surrogates and code points above
// U+10FFFF are refused by the range of the first continuation byte.
#pragma once

#include <cstdint>

namespace orvanta {

struct utf8_lead {
  std::uint8_t continuations;  // bytes after the lead; 0: not a lead byte
  std::uint8_t lo;             // bounds of the first continuation byte (the others
  std::uint8_t hi;             // take 0x80-0xBF)
};

// For a byte of 0x80 or above; ASCII is a sequence of its own.
constexpr utf8_lead read_utf8_lead(unsigned char c) {
  if (c >= 0xC2 && c <= 0xDF) return {1, 0x80, 0xBF};
  if (c == 0xE0) return {2, 0xA0, 0xBF};
  if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) return {2, 0x80, 0xBF};
  if (c == 0xED) return {2, 0x80, 0x9F};
  if (c == 0xF0) return {3, 0x90, 0xBF};
  if (c >= 0xF1 && c <= 0xF3) return {3, 0x80, 0xBF};
  if (c == 0xF4) return {3, 0x80, 0x8F};
  return {0, 0, 0};
}

}  // namespace orvanta
