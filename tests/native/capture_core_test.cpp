// The capture loop, the JPEG encoder and Base64 without a window system: a fake display
// source stands in for the platform and a counting launcher tracks the threads.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "capture/capture_state.h"
#include "capture/frame_encoder.h"
#include "jpeg/jpeg_encoder.h"
#include "support/jpeg.h"

namespace orvanta::capture {
namespace {

using jpeg::JpegEncoder;

using namespace std::chrono_literals;
using testing_clock = std::chrono::steady_clock;

struct Rgb {
  std::uint8_t r, g, b;
};
constexpr std::array<Rgb, 4> kQuadrants{{{220, 30, 30}, {30, 200, 40}, {40, 50, 210}, {240, 240, 240}}};

// Each layout's bytes in memory, spelled out: X is padding.
constexpr std::pair<PixelLayout, std::string_view> kLayoutBytes[] = {
    {PixelLayout::RGBA, "RGBA"}, {PixelLayout::RGBX, "RGBX"}, {PixelLayout::BGRA, "BGRA"},
    {PixelLayout::BGRX, "BGRX"}, {PixelLayout::ARGB, "ARGB"}, {PixelLayout::XRGB, "XRGB"},
    {PixelLayout::ABGR, "ABGR"}, {PixelLayout::XBGR, "XBGR"},
};

// Byte offsets of red, green, blue and alpha (-1: padding) for each layout.
std::array<int, 4> offsets(PixelLayout layout) {
  for (const auto& [known, bytes] : kLayoutBytes) {
    if (known != layout) continue;
    const auto at = [bytes](char channel) {
      const auto found = bytes.find(channel);
      return found == std::string_view::npos ? -1 : static_cast<int>(found);
    };
    return {at('R'), at('G'), at('B'), at('A')};
  }
  ADD_FAILURE() << "a layout without its bytes spelled out";
  return {0, 1, 2, 3};
}

// A picture of four coloured quadrants, `padding` spare bytes after each row.
struct TestPicture {
  std::vector<std::uint8_t> bytes;
  Picture picture;
  TestPicture(int width, int height, PixelLayout layout, std::size_t padding = 0) {
    const auto o = offsets(layout);
    const std::size_t stride = static_cast<std::size_t>(width) * 4 + padding;
    bytes.assign(stride * height, 0x5a);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const Rgb c = kQuadrants[(y >= height / 2) * 2 + (x >= width / 2)];
        std::uint8_t* p = bytes.data() + y * stride + x * 4;
        p[o[0]] = c.r;
        p[o[1]] = c.g;
        p[o[2]] = c.b;
        if (o[3] >= 0) p[o[3]] = 0x80;  // alpha is dropped, whatever its value
      }
    }
    picture = Picture{bytes.data(), width, height, stride, layout};
  }
};

void expect_quadrants(const testing::DecodedJpeg& decoded) {
  const int w = decoded.width, h = decoded.height;
  const std::array<std::pair<int, int>, 4> centres{
      {{w / 4, h / 4}, {3 * w / 4, h / 4}, {w / 4, 3 * h / 4}, {3 * w / 4, 3 * h / 4}}};
  for (std::size_t q = 0; q < 4; ++q) {
    const auto [x, y] = centres[q];
    EXPECT_NEAR(decoded.rgb_at(x, y, 0), kQuadrants[q].r, 12) << "quadrant " << q;
    EXPECT_NEAR(decoded.rgb_at(x, y, 1), kQuadrants[q].g, 12) << "quadrant " << q;
    EXPECT_NEAR(decoded.rgb_at(x, y, 2), kQuadrants[q].b, 12) << "quadrant " << q;
  }
}

// ---- Base64 ---------------------------------------------------------------

TEST(Base64, Rfc4648Vectors) {
  const std::vector<std::pair<std::string, std::string>> vectors{{"", ""},
                                                                 {"f", "Zg=="},
                                                                 {"fo", "Zm8="},
                                                                 {"foo", "Zm9v"},
                                                                 {"foob", "Zm9vYg=="},
                                                                 {"fooba", "Zm9vYmE="},
                                                                 {"foobar", "Zm9vYmFy"},
                                                                 {std::string("\xfb\xff\xbf", 3), "+/+/"},
                                                                 {std::string("\0\0", 2), "AAA="}};
  for (const auto& [plain, encoded] : vectors) {
    EXPECT_EQ(base64_encode({reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size()}), encoded);
  }
}

TEST(Base64, RoundTripsEveryByteWithoutLineBreaks) {
  std::vector<std::uint8_t> bytes(3 * 1000 + 2);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
  const std::string text = base64_encode(bytes);
  EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
  EXPECT_EQ(testing::base64_decode(text), bytes);
}

// ---- Pictures and the encoder ------------------------------------------------

class EveryLayout : public ::testing::TestWithParam<PixelLayout> {};

std::string layout_name(const ::testing::TestParamInfo<PixelLayout>& info) {
  static constexpr const char* kNames[] = {"RGBA", "RGBX", "BGRA", "BGRX", "ARGB", "XRGB", "ABGR", "XBGR"};
  return kNames[static_cast<int>(info.param)];
}

TEST_P(EveryLayout, EncodesBaselineJfifWithTheRightColours) {
  JpegEncoder encoder;
  ASSERT_TRUE(encoder.ready());
  // Odd sizes and row padding: the encoder must honour the stride.
  for (const auto& [width, height] : {std::pair{64, 48}, std::pair{37, 23}}) {
    TestPicture source(width, height, GetParam(), 12);
    const auto jpeg = encoder.encode(source.picture);
    ASSERT_FALSE(jpeg.empty());
    const auto layout = testing::inspect_jpeg(jpeg);
    EXPECT_TRUE(layout.jfif);
    EXPECT_TRUE(layout.baseline);
    EXPECT_FALSE(layout.progressive);
    EXPECT_EQ(layout.components, 3);
    const auto decoded = testing::decode_jpeg(jpeg);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->width, width);
    EXPECT_EQ(decoded->height, height);
    expect_quadrants(*decoded);
  }
}

TEST_P(EveryLayout, ConvertsToRgba) {
  TestPicture source(8, 4, GetParam(), 4);
  const auto rgba = to_rgba(source.picture);
  ASSERT_EQ(rgba.size(), 8u * 4 * 4);
  const bool has_alpha = offsets(GetParam())[3] >= 0;
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 8; ++x) {
      const Rgb c = kQuadrants[(y >= 2) * 2 + (x >= 4)];
      const std::uint8_t* p = rgba.data() + (y * 8 + x) * 4;
      EXPECT_EQ(p[0], c.r);
      EXPECT_EQ(p[1], c.g);
      EXPECT_EQ(p[2], c.b);
      EXPECT_EQ(p[3], has_alpha ? 0x80 : 255);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, EveryLayout,
                         ::testing::Values(PixelLayout::RGBA, PixelLayout::RGBX, PixelLayout::BGRA,
                                           PixelLayout::BGRX, PixelLayout::ARGB, PixelLayout::XRGB,
                                           PixelLayout::ABGR, PixelLayout::XBGR),
                         layout_name);

TEST(JpegEncoder, RefusesPicturesThatAreNotThere) {
  JpegEncoder encoder;
  TestPicture good(16, 16, PixelLayout::RGBA);
  Picture empty = good.picture;
  empty.width = 0;
  Picture no_pixels = good.picture;
  no_pixels.pixels = nullptr;
  Picture short_rows = good.picture;
  short_rows.stride = 16 * 4 - 1;
  for (const Picture& bad : {empty, no_pixels, short_rows}) EXPECT_TRUE(encoder.encode(bad).empty());
  EXPECT_FALSE(encoder.encode(good.picture).empty()) << "a refusal must not spoil the encoder";
}

// ---- The loop ----------------------------------------------------------------

// Shared by the test, the fake sources and the loop threads; outlives them all.
struct Probe {
  std::mutex mutex;
  std::condition_variable changed;
  int threads = 0;  // loop threads alive
  int opens = 0;    // sources made (= loops that got past the start)
  int open_now = 0, max_open = 0;
  int capturing = 0, max_capturing = 0;
  int captures = 0;
  std::vector<testing_clock::time_point> emitted;
  std::vector<std::string> frames;
  std::atomic<bool> fail_capture{false};
  std::atomic<bool> broken_picture{false};
  std::atomic<int> refuse{0};  // emits to refuse (negative: throw once)
  std::chrono::milliseconds capture_time{2};

  template <class Predicate>
  bool wait(Predicate predicate, std::chrono::milliseconds timeout = 5s) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, timeout, [&] { return predicate(); });
  }
  void bump(auto&& change) {
    {
      std::lock_guard lock(mutex);
      change();
    }
    changed.notify_all();
  }
};

class FakeSource final : public DisplaySource {
 public:
  FakeSource(std::shared_ptr<Probe> probe, std::vector<DisplayInfo> displays)
      : probe_(std::move(probe)), displays_(std::move(displays)) {
    probe_->bump([&] {
      ++probe_->opens;
      probe_->max_open = std::max(probe_->max_open, ++probe_->open_now);
    });
  }
  ~FakeSource() override {
    probe_->bump([&] { --probe_->open_now; });
  }

  std::vector<DisplayInfo> enumerate() override { return displays_; }

  Result<Picture> capture(const DisplayInfo& display) override {
    probe_->bump([&] {
      ++probe_->captures;
      probe_->max_capturing = std::max(probe_->max_capturing, ++probe_->capturing);
    });
    std::this_thread::sleep_for(probe_->capture_time);
    probe_->bump([&] { --probe_->capturing; });
    if (probe_->fail_capture) return Error{"capture failed"};
    picture_ = std::make_unique<TestPicture>(display.width, display.height, PixelLayout::BGRX);
    Picture out = picture_->picture;
    if (probe_->broken_picture) out.stride = 1;
    return out;
  }

 private:
  std::shared_ptr<Probe> probe_;
  std::vector<DisplayInfo> displays_;
  std::unique_ptr<TestPicture> picture_;
};

const std::vector<DisplayInfo> kTwoDisplays{{"primary", 0, 0, 64, 48, true}, {"side", 64, 0, 32, 32, false}};

class CaptureLoop : public ::testing::Test {
 protected:
  std::shared_ptr<Probe> probe = std::make_shared<Probe>();
  CaptureState state;

  LoopServices services(std::vector<DisplayInfo> displays = kTwoDisplays, bool no_source = false) {
    LoopServices s;
    s.open_source = [probe = probe, displays, no_source]() -> std::unique_ptr<DisplaySource> {
      if (no_source) {
        probe->bump([&] { ++probe->opens; });
        return nullptr;
      }
      return std::make_unique<FakeSource>(probe, displays);
    };
    s.open_encoder = jpeg::make_jpeg_encoder;
    s.launch = [probe = probe](std::function<void()> job) {
      probe->bump([&] { ++probe->threads; });
      std::thread([probe, job = std::move(job)] {
        job();
        probe->bump([&] { --probe->threads; });
      }).detach();
    };
    return s;
  }

  FrameEmitter emitter() {
    return [probe = probe](std::string text) {
      const int refuse = probe->refuse.load();
      if (refuse < 0) {
        probe->refuse = 0;
        throw std::runtime_error("the shell threw");
      }
      if (refuse > 0) {
        --probe->refuse;
        return false;
      }
      probe->bump([&] {
        probe->emitted.push_back(testing_clock::now());
        probe->frames.push_back(std::move(text));
      });
      return true;
    };
  }

  void start_with(LoopServices with) {
    state.services = std::move(with);
    start_capture(state, emitter());
  }
  void start() { start_with(services()); }
  bool running() {
    std::lock_guard lock(state.running->mutex);
    return state.running->running;
  }
  std::size_t frame_count() {
    std::lock_guard lock(probe->mutex);
    return probe->frames.size();
  }

  void TearDown() override {
    stop_capture(state);
    EXPECT_TRUE(probe->wait([&] { return probe->threads == 0; })) << "a loop did not end after stop_capture";
  }
};

TEST_F(CaptureLoop, EmitsJpegFramesOfTheFirstDisplayWithThePauseAfterEach) {
  start();
  ASSERT_TRUE(probe->wait([&] { return probe->frames.size() >= 4; }));
  stop_capture(state);
  ASSERT_TRUE(probe->wait([&] { return probe->threads == 0; }));
  std::lock_guard lock(probe->mutex);
  for (const std::string& text : probe->frames) {
    const auto jpeg = testing::base64_decode(text);
    ASSERT_TRUE(jpeg.has_value());
    const auto decoded = testing::decode_jpeg(*jpeg);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->width, 64);
    EXPECT_EQ(decoded->height, 48);
    expect_quadrants(*decoded);
  }
  for (std::size_t i = 1; i < probe->emitted.size(); ++i) {
    EXPECT_GE(probe->emitted[i] - probe->emitted[i - 1], kFramePause);
  }
  EXPECT_EQ(probe->opens, 1) << "the displays are enumerated once per loop";
}

TEST_F(CaptureLoop, ASecondStartWhileRunningStartsNothing) {
  start();
  ASSERT_TRUE(probe->wait([&] { return probe->frames.size() >= 1; }));
  start();
  start();
  ASSERT_TRUE(probe->wait([&] { return probe->frames.size() >= 3; }));
  std::lock_guard lock(probe->mutex);
  EXPECT_EQ(probe->opens, 1);
  EXPECT_EQ(probe->threads, 1);
}

TEST_F(CaptureLoop, AtMostOneFrameAfterStop) {
  probe->capture_time = 15ms;  // widen the window in which a frame is in flight
  for (int round = 0; round < 4; ++round) {
    start();
    const std::size_t before = frame_count();
    ASSERT_TRUE(probe->wait([&] { return probe->frames.size() >= before + 2; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(round * 9));
    stop_capture(state);
    const std::size_t at_stop = frame_count();
    ASSERT_TRUE(probe->wait([&] { return probe->threads == 0; }));
    EXPECT_LE(frame_count() - at_stop, 1u) << "round " << round;
    EXPECT_FALSE(running());
  }
}

TEST_F(CaptureLoop, QuickStopAndStartNeverRunsTwoLoops) {
  probe->capture_time = 5ms;
  start();
  ASSERT_TRUE(probe->wait([&] { return probe->frames.size() >= 1; }));
  for (int i = 0; i < 25; ++i) {
    stop_capture(state);
    if (i % 3) std::this_thread::sleep_for(std::chrono::milliseconds(i % 7));
    start();
  }
  // The last start's loop takes over once the older ones have retired.
  const std::size_t before = frame_count();
  ASSERT_TRUE(probe->wait([&] { return probe->frames.size() >= before + 3 && probe->threads == 1; }));
  std::lock_guard lock(probe->mutex);
  EXPECT_EQ(probe->max_capturing, 1);
  EXPECT_EQ(probe->max_open, 1);
}

class NoDisplay : public CaptureLoop, public ::testing::WithParamInterface<bool> {};

TEST_P(NoDisplay, NoFrameAndStalledUntilStop) {
  const bool no_source = GetParam();  // the platform cannot connect / finds no display
  start_with(services({}, no_source));
  ASSERT_TRUE(probe->wait([&] { return probe->opens == 1 && probe->threads == 0; }));
  EXPECT_TRUE(running()) << "the flag stays set: the stalled state";
  start_with(services({}, no_source));
  std::this_thread::sleep_for(100ms);
  {
    std::lock_guard lock(probe->mutex);
    EXPECT_EQ(probe->opens, 1) << "a stalled loop's flag blocks a new start";
    EXPECT_EQ(probe->threads, 0);
    EXPECT_TRUE(probe->frames.empty());
  }
  stop_capture(state);
  EXPECT_FALSE(running());
  start_with(services({}, no_source));
  EXPECT_TRUE(probe->wait([&] { return probe->opens == 2 && probe->threads == 0; }));
  EXPECT_EQ(frame_count(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, NoDisplay, ::testing::Values(true, false), [](const auto& info) {
  return info.param ? std::string("CannotConnect") : std::string("EmptyList");
});

TEST_F(CaptureLoop, FailedCapturesAndEncodingsEmitNothingAndTheLoopRecovers) {
  for (std::atomic<bool>* failure : {&probe->fail_capture, &probe->broken_picture}) {
    *failure = true;
    start();
    const int captures_before = [&] {
      std::lock_guard l(probe->mutex);
      return probe->captures;
    }();
    ASSERT_TRUE(probe->wait([&] { return probe->captures >= captures_before + 3; }));
    EXPECT_EQ(frame_count(), 0u);
    EXPECT_TRUE(running());
    *failure = false;
    ASSERT_TRUE(probe->wait([&] { return probe->frames.size() >= 1; }));
    stop_capture(state);
    ASSERT_TRUE(probe->wait([&] { return probe->threads == 0; }));
    std::lock_guard lock(probe->mutex);
    probe->frames.clear();
  }
}

TEST_F(CaptureLoop, RefusedOrThrowingEmissionsDropTheFrameOnly) {
  probe->refuse = 2;
  start();
  ASSERT_TRUE(probe->wait([&] { return probe->frames.size() >= 1; }));
  probe->refuse = -1;
  const std::size_t before = frame_count();
  ASSERT_TRUE(probe->wait([&] { return probe->frames.size() >= before + 2; }));
  EXPECT_TRUE(running());
}

TEST_F(CaptureLoop, AThreadThatCannotStartClearsTheFlag) {
  LoopServices failing = services();
  failing.launch = [](std::function<void()>) {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  };
  start_with(failing);
  EXPECT_FALSE(running());
  start();
  EXPECT_TRUE(probe->wait([&] { return probe->frames.size() >= 1; })) << "a later start works";
}

}  // namespace
}  // namespace orvanta::capture
