// The compiled-in window icon is the 512 x 512 8-bit RGBA PNG the window needs.
#include "icons/icon.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace orvanta::icons {
namespace {

// Both icons are checked by reading fixed byte offsets. The compiled-in PNG is read from memory,
// the Windows icon from a file whose directory entries must agree with the headers of the images
// they point to. PNG stores its numbers high byte first and the icon directory low byte first,
// hence the two readers.
std::uint32_t big_endian(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

TEST(Logo, IsA512By512RgbaPng) {
  const auto png = logo_png();
  // 33 bytes are the 8-byte signature and the 25-byte IHDR chunk, so the fixed offsets below, up
  // to 25, stay inside.
  ASSERT_GT(png.size(), 33u);
  EXPECT_EQ(std::memcmp(png.data(), "\x89PNG\r\n\x1a\n", 8), 0);
  EXPECT_EQ(std::memcmp(png.data() + 12, "IHDR", 4), 0);
  EXPECT_EQ(big_endian(png.data() + 16), 512u);  // width
  EXPECT_EQ(big_endian(png.data() + 20), 512u);  // height
  EXPECT_EQ(png[24], 8);                         // bits per sample
  EXPECT_EQ(png[25], 6);                         // colour type: truecolour with alpha
  // The last chunk ends with its type and a 4-byte checksum, which puts IEND 8 bytes before the
  // end.
  EXPECT_EQ(std::memcmp(png.data() + png.size() - 8, "IEND", 4), 0);
}

std::uint32_t little_endian(const unsigned char* p, int bytes) {
  std::uint32_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | p[i];
  return value;
}

// The Windows icon group: 16, 24, 32, 48, 64 and 256 pixels, each a 32-bit PNG.
TEST(WindowsIcon, HoldsSixPngImagesOfTheStandardSizes) {
  std::ifstream in(ORVANTA_WINDOWS_ICON, std::ios::binary);
  ASSERT_TRUE(in) << ORVANTA_WINDOWS_ICON;
  const std::vector<unsigned char> ico{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  ASSERT_GE(ico.size(), 6u);
  EXPECT_EQ(little_endian(&ico[0], 2), 0u);  // reserved
  EXPECT_EQ(little_endian(&ico[2], 2), 1u);  // icon, not cursor
  ASSERT_EQ(little_endian(&ico[4], 2), 6u);
  const std::uint32_t sizes[] = {16, 24, 32, 48, 64, 256};
  for (int i = 0; i < 6; ++i) {
    // A 6-byte header comes first, then 16 bytes per image.
    const unsigned char* entry = &ico[6 + 16 * i];
    // One byte can't hold 256, so the format stores it as 0.
    const std::uint32_t width = entry[0] == 0 ? 256 : entry[0];
    const std::uint32_t height = entry[1] == 0 ? 256 : entry[1];
    EXPECT_EQ(width, sizes[i]);
    EXPECT_EQ(height, sizes[i]);
    EXPECT_EQ(little_endian(entry + 6, 2), 32u);  // bits per pixel
    const std::uint32_t size = little_endian(entry + 8, 4);
    const std::uint32_t offset = little_endian(entry + 12, 4);
    // The sum is made in 64 bits, as two large 32-bit values could wrap round and seem to fit.
    ASSERT_LE(std::uint64_t{offset} + size, ico.size());
    const unsigned char* png = &ico[offset];
    EXPECT_EQ(std::memcmp(png, "\x89PNG\r\n\x1a\n", 8), 0);
    EXPECT_EQ(big_endian(png + 16), sizes[i]);
    EXPECT_EQ(big_endian(png + 20), sizes[i]);
    EXPECT_EQ(png[25], 6);  // RGBA
  }
}

}  // namespace
}  // namespace orvanta::icons
