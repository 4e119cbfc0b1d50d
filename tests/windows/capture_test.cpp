// Screen capture and JPEG encoding on the (Wine) desktop: a picture of the test's
// own is captured through the adapter, encoded, decoded again and compared; the
// capture loop streams it as Base64 frames.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "capture/capture_state.h"
#include "platform/windows/windows.capture.h"
#include "platform/windows/windows.jpeg.h"
#include "support/witness.h"

namespace orvanta {
namespace {

using testing::DecodedImage;
using testing::kQuadrants;
using testing::Rgb;

// The markers of a baseline JFIF file with 8-bit samples and three components.
bool is_baseline_jfif(std::span<const std::uint8_t> jpeg) {
  if (jpeg.size() < 20 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) return false;
  if (jpeg[2] != 0xFF || jpeg[3] != 0xE0 ||
      std::string(reinterpret_cast<const char*>(&jpeg[6]), 5) != std::string("JFIF\0", 5)) {
    return false;
  }
  for (std::size_t i = 2; i + 9 < jpeg.size();) {
    if (jpeg[i] != 0xFF) return false;
    const std::uint8_t marker = jpeg[i + 1];
    const std::size_t length = (std::size_t{jpeg[i + 2]} << 8) | jpeg[i + 3];
    if (marker == 0xC0) return jpeg[i + 4] == 8 && jpeg[i + 9] == 3;  // SOF0: precision, components
    if (marker >= 0xC1 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) return false;
    i += 2 + length;
  }
  return false;
}

std::optional<std::vector<std::uint8_t>> base64_decode(const std::string& text) {
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  if (text.size() % 4 != 0) return std::nullopt;
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i < text.size(); i += 4) {
    std::uint32_t triple = 0;
    int padding = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = text[i + k];
      std::size_t value = 0;
      if (c == '=' && i + 4 == text.size() && k >= 2) {
        ++padding;
      } else if (padding || (value = alphabet.find(c)) == std::string::npos) {
        return std::nullopt;
      }
      triple = (triple << 6) | static_cast<std::uint32_t>(c == '=' ? 0 : value);
    }
    out.push_back(static_cast<std::uint8_t>(triple >> 16));
    if (padding < 2) out.push_back(static_cast<std::uint8_t>(triple >> 8));
    if (padding < 1) out.push_back(static_cast<std::uint8_t>(triple));
  }
  return out;
}

// JPEG at quality 75 keeps a flat colour within a few levels.
void expect_quadrants(const DecodedImage& image) {
  const int w = image.width, h = image.height;
  const POINT centres[4] = {{w / 4, h / 4}, {3 * w / 4, h / 4}, {w / 4, 3 * h / 4}, {3 * w / 4, 3 * h / 4}};
  for (int i = 0; i < 4; ++i) {
    const Rgb got = image.at(centres[i].x, centres[i].y);
    const Rgb want = kQuadrants[i];
    EXPECT_LE(std::abs(got.r - want.r), 8) << "quadrant " << i;
    EXPECT_LE(std::abs(got.g - want.g), 8) << "quadrant " << i;
    EXPECT_LE(std::abs(got.b - want.b), 8) << "quadrant " << i;
  }
}

TEST(WindowsCapture, ListsThePrimaryDisplayFirstAtItsPhysicalSize) {
  auto source = windows::create_display_source();
  const auto displays = source->enumerate();
  ASSERT_FALSE(displays.empty());
  EXPECT_TRUE(displays.front().primary);
  EXPECT_EQ(displays.front().x, 0);
  EXPECT_EQ(displays.front().y, 0);
  EXPECT_EQ(displays.front().width, GetSystemMetrics(SM_CXSCREEN));
  EXPECT_EQ(displays.front().height, GetSystemMetrics(SM_CYSCREEN));
}

TEST(WindowsCapture, EncodesTheScreenAsABaselineJfifJpegOfThePicture) {
  testing::QuadrantWindow picture;
  ASSERT_TRUE(picture.ready());
  for (const auto method : {windows::CaptureMethod::Automatic, windows::CaptureMethod::Gdi}) {
    auto source = windows::create_display_source(method);
    const auto displays = source->enumerate();
    ASSERT_FALSE(displays.empty());
    const auto captured = source->capture(displays.front());
    ASSERT_TRUE(captured) << captured.error().message;
    EXPECT_EQ(captured->width, displays.front().width);
    EXPECT_EQ(captured->height, displays.front().height);

    auto encoder = windows::make_jpeg_encoder();
    ASSERT_TRUE(encoder);
    const auto jpeg = encoder->encode(*captured);
    ASSERT_FALSE(jpeg.empty());
    EXPECT_TRUE(is_baseline_jfif(jpeg));
    DecodedImage image;
    ASSERT_TRUE(testing::decode_jpeg(jpeg.data(), jpeg.size(), image));
    EXPECT_EQ(image.width, displays.front().width);
    EXPECT_EQ(image.height, displays.front().height);
    expect_quadrants(image);
  }
}

TEST(WindowsCapture, EncoderRefusesPicturesThatAreNotThere) {
  auto encoder = windows::make_jpeg_encoder();
  ASSERT_TRUE(encoder);
  std::vector<std::uint8_t> pixels(16, 0);
  EXPECT_TRUE(encoder->encode(capture::Picture{}).empty());
  EXPECT_TRUE(encoder->encode(capture::Picture{pixels.data(), 2, 2, 4, capture::PixelLayout::BGRX}).empty())
      << "a stride shorter than a row";
  EXPECT_FALSE(encoder->encode(capture::Picture{pixels.data(), 2, 2, 8, capture::PixelLayout::BGRX}).empty());
}

TEST(WindowsCapture, TheLoopStreamsTheScreenUntilStopped) {
  testing::QuadrantWindow picture;
  ASSERT_TRUE(picture.ready());
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<std::string> frames;
  CaptureState state{.services = {.open_source = [] { return windows::create_display_source(); },
                                  .open_encoder = windows::make_jpeg_encoder}};
  start_capture(state, [&](std::string frame) {
    std::lock_guard lock(mutex);
    frames.push_back(std::move(frame));
    arrived.notify_all();
    return true;
  });
  start_capture(state, [](std::string) { return true; });  // a second start changes nothing
  {
    std::unique_lock lock(mutex);
    // The picture window needs its messages while the loop captures it.
    for (int i = 0; i < 600 && frames.size() < 2; ++i) {
      lock.unlock();
      picture.show_for(std::chrono::milliseconds(50));
      lock.lock();
    }
    ASSERT_GE(frames.size(), 2u) << "no frames within 30 s";
  }
  stop_capture(state);
  std::string last;
  {
    std::lock_guard lock(mutex);
    last = frames.back();
  }
  const auto jpeg = base64_decode(last);
  ASSERT_TRUE(jpeg) << "a frame is not Base64";
  DecodedImage image;
  ASSERT_TRUE(testing::decode_jpeg(jpeg->data(), jpeg->size(), image));
  EXPECT_EQ(image.width, GetSystemMetrics(SM_CXSCREEN));
  EXPECT_EQ(image.height, GetSystemMetrics(SM_CYSCREEN));
  expect_quadrants(image);

  // At most one more frame once stopped.
  picture.show_for(std::chrono::milliseconds(1500));
  std::size_t after_stop = 0;
  {
    std::lock_guard lock(mutex);
    after_stop = frames.size();
  }
  picture.show_for(std::chrono::milliseconds(1500));
  std::lock_guard lock(mutex);
  EXPECT_EQ(frames.size(), after_stop) << "frames still arrive after stop_capture";
}

}  // namespace
}  // namespace orvanta
