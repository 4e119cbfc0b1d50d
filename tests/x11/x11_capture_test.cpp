// Real captures of a private Xvfb: frames decode as JPEGs of the screen with
// the picture drawn on it; one loop, stopping, and the stalled state.
#include <gtest/gtest.h>  // before Xlib, whose None macro breaks gtest's templates

#include <X11/Xlib.h>

#include <condition_variable>
#include <tuple>
#include <cstdlib>
#include <thread>

#include "app/platform.h"
#include "capture/capture_state.h"
#include "jpeg/jpeg_encoder.h"
#include "platform/x11/x11.capture.h"
#include "support/jpeg.h"
#include "support/screen.h"
#include "support/xvfb.h"

#undef None

namespace orvanta {
namespace {

using namespace std::chrono_literals;

// Frames and loop threads seen by a test; outlives the loops.
struct Frames {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> texts;
  int threads = 0;
  int sources = 0;

  template <class Predicate>
  bool wait(Predicate predicate, std::chrono::milliseconds timeout = 20s) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, timeout, [&] { return predicate(); });
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return texts.size();
  }
  FrameEmitter emitter() {
    return [this](std::string text) {
      {
        std::lock_guard lock(mutex);
        texts.push_back(std::move(text));
      }
      changed.notify_all();
      return true;
    };
  }
  // The real X11 source, with the loop's threads and sources counted.
  capture::LoopServices services(std::string display_name, x11::CaptureOptions options = {}) {
    capture::LoopServices s;
    s.open_source = [this, display_name, options] {
      {
        std::lock_guard lock(mutex);
        ++sources;
      }
      changed.notify_all();
      return x11::create_display_source(display_name.empty() ? nullptr : display_name.c_str(), options);
    };
    s.open_encoder = jpeg::make_jpeg_encoder;
    s.launch = [this](std::function<void()> job) {
      {
        std::lock_guard lock(mutex);
        ++threads;
      }
      std::thread([this, job = std::move(job)] {
        job();
        {
          std::lock_guard lock(mutex);
          --threads;
        }
        changed.notify_all();
      }).detach();
    };
    return s;
  }
};

void start(CaptureState& state, Frames& frames, capture::LoopServices services) {
  state.services = std::move(services);
  start_capture(state, frames.emitter());
}

bool running(CaptureState& state) {
  std::lock_guard lock(state.running->mutex);
  return state.running->running;
}

// Every frame: Base64 of a baseline JFIF JPEG of the expected size whose four
// quadrants show the four colours of the picture.
void expect_picture(const std::string& text, int width, int height) {
  const auto jpeg = testing::base64_decode(text);
  ASSERT_TRUE(jpeg.has_value()) << "not Base64";
  const auto layout = testing::inspect_jpeg(*jpeg);
  EXPECT_TRUE(layout.jfif);
  EXPECT_TRUE(layout.baseline);
  EXPECT_EQ(layout.components, 3);
  const auto decoded = testing::decode_jpeg(*jpeg);
  ASSERT_TRUE(decoded.has_value()) << "not a JPEG";
  ASSERT_EQ(decoded->width, width);
  ASSERT_EQ(decoded->height, height);
  for (int q = 0; q < 4; ++q) {
    const int x = (q % 2 ? 3 : 1) * width / 4;
    const int y = (q / 2 ? 3 : 1) * height / 4;
    const testing::Colour expected = testing::kScreenQuadrants[q];
    EXPECT_NEAR(decoded->rgb_at(x, y, 0), expected.r, 10) << "quadrant " << q;
    EXPECT_NEAR(decoded->rgb_at(x, y, 1), expected.g, 10) << "quadrant " << q;
    EXPECT_NEAR(decoded->rgb_at(x, y, 2), expected.b, 10) << "quadrant " << q;
  }
}

struct ScreenCase {
  const char* label;
  testing::XvfbOptions server;
  x11::CaptureOptions capture;
  int width, height;
};

class X11Capture : public ::testing::TestWithParam<ScreenCase> {};

TEST_P(X11Capture, FramesAreJpegsOfTheWholeScreenWithItsPicture) {
  const ScreenCase& c = GetParam();
  std::string error;
  const auto xvfb = testing::Xvfb::start(c.server, error);
  ASSERT_TRUE(xvfb) << error;
  testing::QuadrantPicture picture(xvfb->display_name());
  ASSERT_EQ(picture.width(), c.width);

  Frames frames;
  CaptureState state;
  start(state, frames, frames.services(xvfb->display_name(), c.capture));
  ASSERT_TRUE(frames.wait([&] { return frames.texts.size() >= 2; }));
  stop_capture(state);
  ASSERT_TRUE(frames.wait([&] { return frames.threads == 0; }));
  std::lock_guard lock(frames.mutex);
  for (const std::string& text : frames.texts) expect_picture(text, c.width, c.height);
}

INSTANTIATE_TEST_SUITE_P(
    Screens, X11Capture,
    ::testing::Values(ScreenCase{"SharedMemory", {"2560x1440x24", true}, {true}, 2560, 1440},
                      ScreenCase{"ServerWithoutSharedMemory", {"1024x768x24", false}, {true}, 1024, 768},
                      ScreenCase{"PlainReadChosen", {"640x480x24", true}, {false}, 640, 480},
                      ScreenCase{"SixteenBitVisual", {"800x600x16", true}, {true}, 800, 600}),
    [](const auto& info) { return std::string(info.param.label); });

class X11CaptureLoop : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    xvfb = testing::Xvfb::start({"1280x720x24", true}, error);
    ASSERT_TRUE(xvfb) << error;
    picture = std::make_unique<testing::QuadrantPicture>(xvfb->display_name());
  }
  void TearDown() override {
    stop_capture(state);
    EXPECT_TRUE(frames.wait([&] { return frames.threads == 0; }));
    picture.reset();
  }
  std::unique_ptr<testing::Xvfb> xvfb;
  std::unique_ptr<testing::QuadrantPicture> picture;
  Frames frames;
  CaptureState state;
};

TEST_F(X11CaptureLoop, ThePrimaryMonitorIsCapturedAtItsOwnSize) {
  Display* display = XOpenDisplay(xvfb->display_name().c_str());
  ASSERT_NE(display, nullptr);
  // A non-primary monitor listed first, and a primary one around the centre.
  ASSERT_TRUE(testing::add_monitor(display, "corner", 0, 0, 320, 180, false));
  ASSERT_TRUE(testing::add_monitor(display, "centre", 320, 180, 640, 360, true));
  XCloseDisplay(display);
  start(state, frames, frames.services(xvfb->display_name()));
  ASSERT_TRUE(frames.wait([&] { return frames.texts.size() >= 1; }));
  std::lock_guard lock(frames.mutex);
  expect_picture(frames.texts.front(), 640, 360);
}

// Decodes frame `index` (waiting for it) and returns the colour at (x, y).
testing::Colour colour_in_frame(Frames& frames, std::size_t index, int x, int y) {
  EXPECT_TRUE(frames.wait([&] { return frames.texts.size() > index; }));
  std::string text;
  {
    std::lock_guard lock(frames.mutex);
    if (frames.texts.size() <= index) return {};
    text = frames.texts[index];
  }
  const auto decoded =
      testing::decode_jpeg(testing::base64_decode(text).value_or(std::vector<std::uint8_t>{}));
  if (!decoded || x >= decoded->width || y >= decoded->height) return {};
  return {decoded->rgb_at(x, y, 0), decoded->rgb_at(x, y, 1), decoded->rgb_at(x, y, 2)};
}

bool near(testing::Colour a, testing::Colour b) {
  return std::abs(a.r - b.r) <= 12 && std::abs(a.g - b.g) <= 12 && std::abs(a.b - b.b) <= 12;
}

TEST_F(X11CaptureLoop, ChangesOnTheScreenShowInTheFollowingFrames) {
  start(state, frames, frames.services(xvfb->display_name()));
  ASSERT_TRUE(frames.wait([&] { return frames.texts.size() >= 1; }));
  // A small patch inside the top-left quadrant, then the whole bottom-right one.
  constexpr testing::Colour kPatch{250, 0, 250}, kQuadrant{0, 120, 120};
  picture->fill(100, 60, 48, 32, kPatch);
  picture->fill(640, 360, 640, 360, kQuadrant);
  // The next frame shows them; a few frames of slack for a frame that was
  // already being captured. (Far fewer than a periodic whole read would need.)
  const std::size_t first = frames.count();
  std::size_t index = first;
  while (!(near(colour_in_frame(frames, index, 124, 76), kPatch) &&
           near(colour_in_frame(frames, index, 960, 540), kQuadrant))) {
    ASSERT_LT(index, first + 4) << "the changes did not show";
    ++index;
  }
  // The rest of the picture is as it was.
  std::lock_guard lock(frames.mutex);
  const auto decoded = testing::decode_jpeg(*testing::base64_decode(frames.texts[index]));
  ASSERT_TRUE(decoded);
  for (const auto& [x, y, expected] : {std::tuple{320, 180, testing::kScreenQuadrants[0]},
                                       std::tuple{960, 180, testing::kScreenQuadrants[1]},
                                       std::tuple{320, 540, testing::kScreenQuadrants[2]}}) {
    EXPECT_TRUE(
        near({decoded->rgb_at(x, y, 0), decoded->rgb_at(x, y, 1), decoded->rgb_at(x, y, 2)}, expected))
        << x << "," << y;
  }
}

TEST_F(X11CaptureLoop, TwoStartsMakeOneLoopAndAStopEndsItWithinAFrame) {
  start(state, frames, frames.services(xvfb->display_name()));
  start(state, frames, frames.services(xvfb->display_name()));
  ASSERT_TRUE(frames.wait([&] { return frames.texts.size() >= 3; }));
  {
    std::lock_guard lock(frames.mutex);
    EXPECT_EQ(frames.threads, 1);
    EXPECT_EQ(frames.sources, 1);
  }
  stop_capture(state);
  const std::size_t at_stop = frames.count();
  ASSERT_TRUE(frames.wait([&] { return frames.threads == 0; }));
  EXPECT_LE(frames.count() - at_stop, 1u);
  std::this_thread::sleep_for(100ms);
  EXPECT_LE(frames.count() - at_stop, 1u);
}

TEST_F(X11CaptureLoop, TheApplicationsPlatformCapturesTheDefaultDisplay) {
  setenv("DISPLAY", xvfb->display_name().c_str(), 1);
  state.services = {.open_source = app::platform::create_display_source,
                    .open_encoder = jpeg::make_jpeg_encoder};
  start_capture(state, frames.emitter());
  start_capture(state, frames.emitter());
  ASSERT_TRUE(frames.wait([&] { return frames.texts.size() >= 2; }));
  stop_capture(state);
  {
    std::unique_lock lock(state.running->mutex);
    state.running->changed.wait(lock, [&] { return !state.running->loop_active; });
  }
  const std::size_t after = frames.count();
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(frames.count(), after) << "frames after the loop ended";
  std::lock_guard lock(frames.mutex);
  for (const std::string& text : frames.texts) expect_picture(text, 1280, 720);
}

TEST(X11CaptureWithoutDisplay, NoFrameAndStalledUntilStop) {
  setenv("DISPLAY", "/nonexistent/orvanta:0", 1);
  Frames frames;
  CaptureState state;
  start(state, frames, frames.services(""));
  ASSERT_TRUE(frames.wait([&] { return frames.sources == 1 && frames.threads == 0; }));
  EXPECT_TRUE(running(state)) << "stalled: the flag stays set";
  start(state, frames, frames.services(""));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(frames.sources, 1) << "no new loop while stalled";
  stop_capture(state);
  EXPECT_FALSE(running(state));
  start(state, frames, frames.services(""));
  ASSERT_TRUE(frames.wait([&] { return frames.sources == 2 && frames.threads == 0; }));
  EXPECT_EQ(frames.count(), 0u);
  stop_capture(state);
}

}  // namespace
}  // namespace orvanta
