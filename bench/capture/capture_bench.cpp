// Prints the cost of one 1920x1080 frame of the capture loop, stage by stage,
// beside a plain TurboJPEG encode of the same picture measured in the same run,
// and the process's resident memory while the real loop produces 1,000 frames.
// It never fails: figures only.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <turbojpeg.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "capture/capture_state.h"
#include "capture/frame_encoder.h"
#include "jpeg/jpeg_encoder.h"
#include "platform/x11/x11.capture.h"
#include "support/xvfb.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace orvanta;

// The mode string that main gives Xvfb repeats these numbers, and the photo area in render_desktop
// lies at fixed coordinates inside them, so a new size has to be changed in all three places.
constexpr int kWidth = 1920, kHeight = 1080;
constexpr int kRounds = 60;
constexpr int kMemoryFrames = 1000;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Takes a copy, so sorting leaves the caller's samples in the order they were measured. With an
// even count it returns the upper of the two middle values: 60 samples give index 30, the 31st
// smallest. An empty list gives 0, which the ratio column in main checks for before dividing.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

// Reads the kernel's own figure for this process. "VmRSS:" is six characters long, and stol skips
// the blanks after it and stops at the unit, so a line with 51200 kB returns 51200. Returns -1 if
// no such line is found.
long resident_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// Something like a desktop: a gradient wallpaper, windows with title bars and
// lines of "text", and a photo-like noisy area. Fixed seed: the same pictures
// every run; `variant` moves the text a little so that two pictures differ.
std::vector<std::uint32_t> render_desktop(int variant) {
  // One 32-bit word per pixel, red in bits 16 to 23, green in 8 to 15 and blue in the lowest byte:
  // the title bar colour 52, 56, 64 becomes 0x00343840. The put helper clamps colours but not
  // coordinates, so each loop below has to keep x and y inside the picture itself.
  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(kWidth) * kHeight);
  auto put = [&](int x, int y, int r, int g, int b) {
    pixels[static_cast<std::size_t>(y) * kWidth + x] = (std::uint32_t(std::clamp(r, 0, 255)) << 16) |
                                                       (std::uint32_t(std::clamp(g, 0, 255)) << 8) |
                                                       std::uint32_t(std::clamp(b, 0, 255));
  };
  // The gradient runs from (30, 60, 120) at the top left to (89, 139, 179) at the bottom right, so
  // neighbouring pixels differ little and there are no hard edges.
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x)
      put(x, y, 30 + x * 60 / kWidth, 60 + y * 80 / kHeight, 120 + (x + y) * 60 / (kWidth + kHeight));
  }
  std::mt19937 random(7 + variant);
  // The windows overlap, each one 260 pixels right of and 120 below the one before. The last
  // starts at (1380, 660) and would reach (2140, 1180), which is why the loops stop at the
  // picture's edges.
  for (int w = 0; w < 6; ++w) {
    const int wx = 80 + w * 260, wy = 60 + w * 120, ww = 760, wh = 520;
    for (int y = wy; y < std::min(kHeight, wy + wh); ++y) {
      for (int x = wx; x < std::min(kWidth, wx + ww); ++x) {
        if (y < wy + 28)
          put(x, y, 52, 56, 64);  // title bar
        else
          put(x, y, 246, 246, 246);
      }
    }
    // The bound leaves a margin at the bottom of the window: rows 0 to 25 are drawn, the last
    // starting 494 pixels below the window's top and ending inside its 520.
    for (int line = 0; line * 18 + 44 < wh - 10; ++line) {  // dark glyph-sized marks in rows
      int x = wx + 16;
      const int y0 = wy + 44 + line * 18;
      while (x < wx + ww - 40) {
        // A word is 3 to 11 cells of 8 pixels, with one empty cell after it. Word lengths and
        // marks come from the same generator, so another seed shifts the rest of the text as well.
        const int word = 3 + static_cast<int>(random() % 9);
        for (int c = 0; c < word && x < wx + ww - 20; ++c, x += 8) {
          for (int y = y0; y < y0 + 10 && y < kHeight; ++y) {
            for (int dx = 1; dx < 7 && x + dx < kWidth; ++dx) {
              if ((random() & 3) != 0) put(x + dx, y, 30, 30, 36);
            }
          }
        }
        x += 8;
      }
    }
  }
  // Drawn last, over the windows. One noise value is added to all three channels, so the grain
  // changes brightness more than hue. The largest red value is 120 + 79 + 39 = 238, so clamping
  // never flattens the noise.
  for (int y = 700; y < 1040; ++y) {  // a photo
    for (int x = 1400; x < 1880; ++x) {
      const int n = static_cast<int>(random() % 40);
      put(x, y, 120 + (x - 1400) / 6 + n, 90 + (y - 700) / 5 + n, 60 + n);
    }
  }
  return pixels;
}

// A full-screen window showing one of two desktop pictures, kept in server
// pixmaps so that switching costs the benchmark's own process nothing.
struct Desktop {
  Display* display = nullptr;
  Window window = 0;
  GC gc = nullptr;
  std::array<Pixmap, 2> pictures{};

  // Override-redirect keeps a window manager from moving or framing the window, so its pixels
  // match screen coordinates. Both pictures are uploaded here once; later changes are copies
  // inside the X server. The connection is borrowed: main opens it and closes it, which also frees
  // the window, the pixmaps and the GC.
  explicit Desktop(Display* d) : display(d) {
    const int screen = DefaultScreen(display);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    window = XCreateWindow(display, DefaultRootWindow(display), 0, 0, kWidth, kHeight, 0, CopyFromParent,
                           InputOutput, CopyFromParent, CWOverrideRedirect, &attributes);
    XMapRaised(display, window);
    gc = XCreateGC(display, window, 0, nullptr);
    for (int variant = 0; variant < 2; ++variant) {
      std::vector<std::uint32_t> pixels = render_desktop(variant);
      pictures[variant] = XCreatePixmap(display, window, kWidth, kHeight, DefaultDepth(display, screen));
      XImage* image =
          XCreateImage(display, DefaultVisual(display, screen), DefaultDepth(display, screen), ZPixmap, 0,
                       reinterpret_cast<char*>(pixels.data()), kWidth, kHeight, 32, kWidth * 4);
      XPutImage(display, pictures[variant], gc, image, 0, 0, 0, 0, kWidth, kHeight);
      // XDestroyImage would free the pixel data too, but that memory belongs to the vector.
      // Clearing the pointer first leaves just the XImage structure to be freed.
      image->data = nullptr;
      XDestroyImage(image);
    }
    show(0, 0, 0, kWidth, kHeight);
  }
  // Copies an area of picture `variant` onto the screen.
  void show(int variant, int x, int y, int width, int height) {
    XCopyArea(display, pictures[variant], window, gc, x, y, static_cast<unsigned>(width),
              static_cast<unsigned>(height), x, y);
    // Waits until the server has carried out the copy. Without it the next capture, which uses
    // another connection, could still see the old picture, and the painting could run into the
    // timed stage.
    XSync(display, False);
  }
};

}  // namespace

// Runs the stage timings first, then one comparison of pixel layouts, then the memory measurement
// with the real loop. Without a usable display it prints why and returns 0, so a machine that
// lacks one does not count as a failure.
int main() {
  std::string error;
  auto xvfb = testing::Xvfb::start({"1920x1080x24", true}, error);
  if (!xvfb) {
    std::printf("capture benchmark skipped: %s\n", error.c_str());
    return 0;
  }
  Display* painter = XOpenDisplay(xvfb->display_name().c_str());
  if (!painter) {
    std::printf("capture benchmark skipped: cannot open %s\n", xvfb->display_name().c_str());
    return 0;
  }
  Desktop desktop(painter);

  auto source = x11::create_display_source(xvfb->display_name().c_str());
  const auto displays = source ? source->enumerate() : std::vector<capture::DisplayInfo>{};
  if (displays.empty()) {
    std::printf("capture benchmark skipped: no display\n");
    return 0;
  }
  const capture::DisplayInfo display = displays.front();

  // The reference gets the same advantages as the loop's encoder: its own
  // handle and a preallocated output buffer, reused.
  jpeg::JpegEncoder encoder;
  tjhandle plain = tjInitCompress();
  // tjBufSize gives the worst-case JPEG size for these dimensions and this subsampling.
  // TJFLAG_NOREALLOC depends on that, since it forbids TurboJPEG to grow the buffer during the
  // encode.
  const unsigned long plain_capacity = tjBufSize(kWidth, kHeight, TJSAMP_420);
  unsigned char* plain_buffer = tjAlloc(static_cast<int>(plain_capacity));
  std::vector<std::uint8_t> rgba;
  auto plain_encode = [&] {
    // Set again for each call because tjCompress2 overwrites it with the size of the JPEG it
    // produced.
    unsigned long plain_size = plain_capacity;
    const auto start = Clock::now();
    tjCompress2(plain, rgba.data(), kWidth, 0, kHeight, TJPF_RGBA, &plain_buffer, &plain_size, TJSAMP_420,
                jpeg::kJpegQuality, TJFLAG_NOREALLOC);
    return ms_since(start);
  };

  struct Scenario {
    const char* name;
    int width, height;  // the area of the screen that changes before each frame
  };
  std::printf("capture loop, one %dx%d frame: median ms of %d rounds per case\n", kWidth, kHeight, kRounds);
  std::printf(
      "  the reference is a plain TurboJPEG q75 4:2:0 encode of the same picture as RGBA,\n"
      "  taken in the same rounds (before the loop's stages in even rounds, after them in odd ones)\n\n");
  std::printf("  %-28s %8s %8s %8s %8s %10s %8s\n", "screen", "capture", "encode", "base64", "whole",
              "reference", "ratio");
  for (const Scenario scenario : {Scenario{"unchanged", 0, 0}, Scenario{"a 400x200 area changes", 400, 200},
                                  Scenario{"the whole screen changes", kWidth, kHeight}}) {
    std::vector<double> capture_ms, encode_ms, base64_ms, plain_ms, rgba_then_encode_ms;
    std::size_t jpeg_bytes = 0, text_bytes = 0;
    // Rounds 0 to 2 are run but not recorded, which leaves 60 samples, 30 from even rounds and 30
    // from odd ones.
    for (int round = 0; round < kRounds + 3; ++round) {  // the first rounds warm up
      // The constructor left picture 0 on the screen, so round 0 shows picture 1 and the pictures
      // then alternate. That way the area really changes before each capture. Width 0 skips the
      // copy and gives the unchanged case.
      if (scenario.width > 0) desktop.show((round + 1) % 2, 700, 400, scenario.width, scenario.height);
      if (scenario.width == kWidth) desktop.show((round + 1) % 2, 0, 0, kWidth, kHeight);
      // Even rounds encode the RGBA copy left by the round before; odd rounds encode the one made
      // in the same round. Changing the order spreads cache and clock-speed effects over both
      // sides. Round 0 has no copy yet, and its 0 is dropped with the other warm-up rounds.
      double plain_encoded = round % 2 == 0 && !rgba.empty() ? plain_encode() : 0;

      auto start = Clock::now();
      const auto captured_picture = source->capture(display);
      if (!captured_picture) continue;
      const capture::Picture& picture = *captured_picture;
      const double captured = ms_since(start);

      start = Clock::now();
      const auto jpeg = encoder.encode(picture);
      const double encoded = ms_since(start);

      start = Clock::now();
      const std::string text = capture::base64_encode(jpeg);
      const double based = ms_since(start);

      rgba = capture::to_rgba(picture);  // the same picture, as RGBA (not timed)
      if (round % 2 == 1) plain_encoded = plain_encode();

      if (round < 3) continue;
      capture_ms.push_back(captured);
      encode_ms.push_back(encoded);
      base64_ms.push_back(based);
      plain_ms.push_back(plain_encoded);
      jpeg_bytes = jpeg.size();
      text_bytes = text.size();
    }
    // The "whole" column is the sum of the three stage medians, not the median of each round's
    // total. For example, medians of 2, 5 and 1 ms against a reference of 6.4 ms print 8.00 and a
    // ratio of 1.25.
    const double c = median(capture_ms), e = median(encode_ms), b = median(base64_ms), p = median(plain_ms);
    std::printf("  %-28s %8.2f %8.2f %8.2f %8.2f %10.2f %8.2f\n", scenario.name, c, e, b, c + e + b, p,
                p > 0 ? (c + e + b) / p : 0.0);
    if (scenario.width == kWidth) {
      std::printf("\n  JPEG %zu KiB, Base64 text %zu KiB; goal: whole <= 1.30 x reference\n",
                  jpeg_bytes / 1024, text_bytes / 1024);
    }
  }

  // What converting the server's BGRX picture to RGBA before encoding would cost.
  {
    // Both ways are timed on the same captured picture in each round, so a slow moment on the
    // machine tends to touch both. The converted time includes the conversion itself as well as
    // the encode.
    std::vector<double> converted_ms, direct_ms;
    for (int round = 0; round < 20; ++round) {
      const auto captured = source->capture(display);
      if (!captured) break;
      const capture::Picture& picture = *captured;
      auto start = Clock::now();
      const std::vector<std::uint8_t> converted = capture::to_rgba(picture);
      // This picture just points at the converted vector, which therefore has to live until the
      // encode has returned.
      capture::Picture as_rgba{converted.data(), kWidth, kHeight, static_cast<std::size_t>(kWidth) * 4,
                               capture::PixelLayout::RGBA};
      (void)encoder.encode(as_rgba);
      converted_ms.push_back(ms_since(start));
      start = Clock::now();
      (void)encoder.encode(picture);
      direct_ms.push_back(ms_since(start));
    }
    std::printf("  encoding the server's BGRX directly %.2f ms; converting to RGBA first %.2f ms\n\n",
                median(direct_ms), median(converted_ms));
  }
  tjFree(plain_buffer);
  tjDestroy(plain);
  // Gives up the source used for the timings before the memory baseline is read; the loop opens
  // its own through open_source.
  source.reset();

  // Resident memory while the real loop (pause 0) produces 1,000 frames.
  struct Counter {
    // Guards the fields below, which the frame callback updates on the loop's thread while main
    // waits for finished.
    std::mutex mutex;
    std::condition_variable done;
    int frames = 0;
    long after_100 = 0;
    bool finished = false;
  } counter;
  const long before = resident_kib();
  CaptureState state;
  capture::LoopServices& services = state.services;
  const std::string name = xvfb->display_name();
  services.open_source = [name] { return x11::create_display_source(name.c_str()); };
  services.open_encoder = jpeg::make_jpeg_encoder;
  services.pause = std::chrono::milliseconds(0);
  std::atomic<bool> loop_ended{false};
  // Runs the loop on a detached thread, which cannot be joined, so the flag set after the job
  // returns is what tells main that it has ended.
  services.launch = [&loop_ended](std::function<void()> job) {
    std::thread([job = std::move(job), &loop_ended] {
      job();
      loop_ended = true;
    }).detach();
  };
  const auto loop_start = Clock::now();
  start_capture(state, [&](std::string) {
    std::lock_guard lock(counter.mutex);
    // Read exactly once, at frame 100, when start-up allocations are mostly behind. Growth between
    // this figure and the final one points to memory that rises with the number of frames.
    if (++counter.frames == 100) counter.after_100 = resident_kib();
    if (counter.frames >= kMemoryFrames && !counter.finished) {
      counter.finished = true;
      counter.done.notify_all();
    }
    return true;
  });
  {
    std::unique_lock lock(counter.mutex);
    // The predicate covers a loop that finishes before main starts waiting. The time limit keeps a
    // stalled loop from blocking here for ever, and the printed frame count then shows how far it
    // got.
    counter.done.wait_for(lock, std::chrono::minutes(5), [&] { return counter.finished; });
  }
  const double loop_seconds = ms_since(loop_start) / 1000;
  const long after = resident_kib();
  // The loop's thread still uses state, counter and loop_ended, which live on main's stack. The
  // wait that follows therefore has to stay between this call and the return.
  stop_capture(state);
  while (!loop_ended) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::printf(
      "resident memory: %.1f MiB before the loop, %.1f MiB after 100 frames, %.1f MiB after %d frames\n",
      before / 1024.0, counter.after_100 / 1024.0, after / 1024.0, counter.frames);
  std::printf("  (loop without its 41 ms pause: %.1f frames/s)\n", counter.frames / loop_seconds);
  XCloseDisplay(painter);
  return 0;
}
