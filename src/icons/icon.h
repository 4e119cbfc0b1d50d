#pragma once
// The product logo as compiled into the program: a 512 x 512 8-bit RGBA PNG.
#include <span>

namespace orvanta::icons {

inline constexpr int kLogoSize = 512;
std::span<const unsigned char> logo_png();

}  // namespace orvanta::icons
