#include "icons/icon.h"

#include <cstddef>

extern const unsigned char orvanta_logo_png[];
extern const std::size_t orvanta_logo_png_size;

namespace orvanta::icons {

std::span<const unsigned char> logo_png() {
  return {orvanta_logo_png, orvanta_logo_png_size};
}

}  // namespace orvanta::icons
