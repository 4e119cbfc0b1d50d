// The compiled-in window icon is the 512 x 512 8-bit RGBA PNG the window needs.
#include "icons/icon.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace orvanta::icons {
namespace {

std::uint32_t big_endian(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

TEST(Logo, IsA512By512RgbaPng) {
  const auto png = logo_png();
  ASSERT_GT(png.size(), 33u);
  EXPECT_EQ(std::memcmp(png.data(), "\x89PNG\r\n\x1a\n", 8), 0);
  EXPECT_EQ(std::memcmp(png.data() + 12, "IHDR", 4), 0);
  EXPECT_EQ(big_endian(png.data() + 16), 512u);  // width
  EXPECT_EQ(big_endian(png.data() + 20), 512u);  // height
  EXPECT_EQ(png[24], 8);                         // bits per sample
  EXPECT_EQ(png[25], 6);                         // colour type: truecolour with alpha
  EXPECT_EQ(std::memcmp(png.data() + png.size() - 8, "IEND", 4), 0);
}

}  // namespace
}  // namespace orvanta::icons
