#include "platform/x11/x11.capture.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/x11/x11.connection.h"

namespace orvanta::x11 {
namespace {

using capture::DisplayInfo;
using capture::Picture;
using capture::PixelLayout;
using Clock = std::chrono::steady_clock;

// Between full reads, only the rows that the server reports as changed (DAMAGE)
// are read again. Every so often the whole display is read all the same, in
// case something drew without reporting it.
constexpr std::chrono::seconds kFullReadInterval{2};

// The 4-byte layouts an encoder can read straight from the server's image; any
// other visual (16-bit, odd masks) is converted to RGBA.
std::optional<PixelLayout> direct_layout(const XImage& image) {
  if (image.bits_per_pixel != 32) return std::nullopt;
  const bool has_alpha = image.depth == 32;
  const unsigned long r = image.red_mask, g = image.green_mask, b = image.blue_mask;
  if (g != 0x00ff00) return std::nullopt;
  const bool lsb = image.byte_order == LSBFirst;
  if (r == 0xff0000 && b == 0x0000ff) {  // pixel value 0xAARRGGBB
    return lsb ? (has_alpha ? PixelLayout::BGRA : PixelLayout::BGRX)
               : (has_alpha ? PixelLayout::ARGB : PixelLayout::XRGB);
  }
  if (r == 0x0000ff && b == 0xff0000) {  // pixel value 0xAABBGGRR
    return lsb ? (has_alpha ? PixelLayout::RGBA : PixelLayout::RGBX)
               : (has_alpha ? PixelLayout::ABGR : PixelLayout::XBGR);
  }
  return std::nullopt;
}

// One colour channel of a pixel value, scaled to 8 bits.
std::uint8_t channel(unsigned long pixel, unsigned long mask) {
  if (mask == 0) return 0;
  const int shift = std::countr_zero(mask);
  const int bits = std::popcount(mask);
  const unsigned long value = (pixel & mask) >> shift;
  const unsigned long max = (1ul << bits) - 1;
  return static_cast<std::uint8_t>((value * 255 + max / 2) / max);
}

class X11DisplaySource final : public capture::DisplaySource {
 public:
  X11DisplaySource(std::unique_ptr<Connection> connection, CaptureOptions options)
      : connection_(std::move(connection)), display_(connection_->display()) {
    int event = 0, error = 0;
    if (XRRQueryExtension(display_, &event, &error)) {
      int major = 0, minor = 0;
      if (XRRQueryVersion(display_, &major, &minor)) has_monitors_ = major > 1 || (major == 1 && minor >= 5);
    }
    shm_possible_ = options.use_shared_memory && XShmQueryExtension(display_);
    if (shm_possible_) watch_damage();
  }

  ~X11DisplaySource() override {
    if (damage_) XDamageDestroy(display_, damage_);
    if (changed_) XFixesDestroyRegion(display_, changed_);
    release_shared_image();
    if (plain_image_) XDestroyImage(plain_image_);
  }

  std::vector<DisplayInfo> enumerate() override {
    std::vector<DisplayInfo> displays;
    if (has_monitors_) {
      int count = 0;
      XRRMonitorInfo* monitors = XRRGetMonitors(display_, connection_->root(), True, &count);
      if (!monitors) return displays;
      for (int i = 0; i < count; ++i) {
        DisplayInfo info;
        if (char* name = XGetAtomName(display_, monitors[i].name)) {
          info.name = name;
          XFree(name);
        }
        info.x = monitors[i].x;
        info.y = monitors[i].y;
        info.width = monitors[i].width;
        info.height = monitors[i].height;
        info.primary = monitors[i].primary;
        if (info.width <= 0 || info.height <= 0) continue;
        // The primary first; the others keep the server's order.
        if (info.primary) {
          displays.insert(displays.begin(), std::move(info));
        } else {
          displays.push_back(std::move(info));
        }
      }
      XRRFreeMonitors(monitors);
      return displays;
    }
    // A server without monitor lists: its screen is the one display.
    const int screen = DefaultScreen(display_);
    displays.push_back(
        DisplayInfo{"screen", 0, 0, DisplayWidth(display_, screen), DisplayHeight(display_, screen), true});
    return displays;
  }

  Result<Picture> capture(const DisplayInfo& display) override {
    XImage* image = nullptr;
    if (shm_possible_ && ensure_shared_image(display.width, display.height)) {
      if (read_shared(display)) image = shared_image_;
    } else {
      if (plain_image_) {
        XDestroyImage(plain_image_);
        plain_image_ = nullptr;
      }
      plain_image_ =
          XGetImage(display_, connection_->root(), display.x, display.y, static_cast<unsigned>(display.width),
                    static_cast<unsigned>(display.height), AllPlanes, ZPixmap);
      if (!connection_->ok_so_far() && plain_image_) {
        XDestroyImage(plain_image_);
        plain_image_ = nullptr;
      }
      image = plain_image_;
    }
    if (!image) return Error{"the X server refused to read display " + display.name};
    return describe(*image);
  }

 private:
  Picture describe(XImage& image) {
    if (const auto layout = direct_layout(image)) {
      return Picture{reinterpret_cast<const std::uint8_t*>(image.data), image.width, image.height,
                     static_cast<std::size_t>(image.bytes_per_line), *layout};
    }
    converted_.resize(static_cast<std::size_t>(image.width) * image.height * 4);
    std::uint8_t* pixel = converted_.data();
    for (int y = 0; y < image.height; ++y) {
      for (int x = 0; x < image.width; ++x, pixel += 4) {
        const unsigned long value = XGetPixel(&image, x, y);
        pixel[0] = channel(value, image.red_mask);
        pixel[1] = channel(value, image.green_mask);
        pixel[2] = channel(value, image.blue_mask);
        pixel[3] = 255;
      }
    }
    return Picture{converted_.data(), image.width, image.height, static_cast<std::size_t>(image.width) * 4,
                   PixelLayout::RGBA};
  }

  // Brings the shared image up to date with the display: the whole of it, or
  // only the band of rows that changed since the last read.
  bool read_shared(const DisplayInfo& display) {
    const auto now = Clock::now();
    const bool geometry_changed = display.x != held_.x || display.y != held_.y;
    bool whole = !held_valid_ || geometry_changed || !damage_ || now - last_whole_read_ >= kFullReadInterval;
    int first_row = 0, end_row = display.height;
    if (damage_) {
      // The notices only say that something changed; the region says what.
      while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
      }
      // Taken before the pixels are read: whatever changes during the read is
      // reported again next time.
      XDamageSubtract(display_, damage_, 0, changed_);
      if (!whole) {
        int count = 0;
        XRectangle bounds{};
        XRectangle* rectangles = XFixesFetchRegionAndBounds(display_, changed_, &count, &bounds);
        if (rectangles) XFree(rectangles);
        const bool overlaps = count > 0 && bounds.x < display.x + display.width &&
                              bounds.x + bounds.width > display.x && bounds.y < display.y + display.height &&
                              bounds.y + bounds.height > display.y;
        if (!overlaps) return true;  // nothing on this display changed
        first_row = std::clamp(bounds.y - display.y, 0, display.height);
        end_row = std::clamp(bounds.y + bounds.height - display.y, 0, display.height);
      }
    }
    // A header for the band, pointing into the shared image at its first row.
    XImage band = *shared_image_;
    band.height = end_row - first_row;
    band.data = shared_image_->data + static_cast<std::ptrdiff_t>(first_row) * shared_image_->bytes_per_line;
    const bool read =
        XShmGetImage(display_, connection_->root(), &band, display.x, display.y + first_row, AllPlanes);
    // A refused read (the area no longer lies on the screen) leaves an error
    // behind; collect it so that it does not count against a later request.
    if (!connection_->ok_so_far() || !read) {
      held_valid_ = false;
      return false;
    }
    if (whole) {
      held_valid_ = true;
      held_ = display;
      last_whole_read_ = now;
    }
    return true;
  }

  void watch_damage() {
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XDamageQueryExtension(display_, &event, &error) || !XFixesQueryExtension(display_, &event, &error))
      return;
    if (!XDamageQueryVersion(display_, &major, &minor) || !XFixesQueryVersion(display_, &major, &minor))
      return;
    changed_ = XFixesCreateRegion(display_, nullptr, 0);
    damage_ = XDamageCreate(display_, connection_->root(), XDamageReportNonEmpty);
    if (!connection_->sync_ok()) {
      // Without damage reports every capture reads the whole display.
      if (damage_) XDamageDestroy(display_, damage_);
      if (changed_) XFixesDestroyRegion(display_, changed_);
      damage_ = 0;
      changed_ = 0;
      connection_->sync_ok();
    }
  }

  // One shared image of the display's size, made once and reused; if shared
  // memory cannot be set up (a remote server, a separate IPC namespace), the
  // source switches to plain reads for good.
  bool ensure_shared_image(int width, int height) {
    if (shared_image_ && shared_image_->width == width && shared_image_->height == height) return true;
    release_shared_image();
    const int screen = DefaultScreen(display_);
    shared_image_ =
        XShmCreateImage(display_, DefaultVisual(display_, screen), DefaultDepth(display_, screen), ZPixmap,
                        nullptr, &segment_, static_cast<unsigned>(width), static_cast<unsigned>(height));
    if (!shared_image_) return give_up_shared_memory();
    segment_.shmid = shmget(IPC_PRIVATE, static_cast<std::size_t>(shared_image_->bytes_per_line) * height,
                            IPC_CREAT | 0600);
    if (segment_.shmid < 0) return give_up_shared_memory();
    void* address = shmat(segment_.shmid, nullptr, 0);
    if (address == reinterpret_cast<void*>(-1)) {
      shmctl(segment_.shmid, IPC_RMID, nullptr);
      segment_.shmid = -1;
      return give_up_shared_memory();
    }
    segment_.shmaddr = shared_image_->data = static_cast<char*>(address);
    segment_.readOnly = False;
    const bool attached = XShmAttach(display_, &segment_) && connection_->sync_ok();
    // Marked for removal at once: the segment lives while the server and this
    // process are attached, and goes away with them however the process ends.
    shmctl(segment_.shmid, IPC_RMID, nullptr);
    attached_ = attached;
    if (!attached) return give_up_shared_memory();
    return true;
  }

  bool give_up_shared_memory() {
    release_shared_image();
    if (damage_) XDamageDestroy(display_, damage_);
    damage_ = 0;
    shm_possible_ = false;
    return false;
  }

  void release_shared_image() {
    if (attached_) {
      XShmDetach(display_, &segment_);
      XSync(display_, False);
      attached_ = false;
    }
    if (segment_.shmaddr) {
      shmdt(segment_.shmaddr);
      segment_.shmaddr = nullptr;
    }
    if (segment_.shmid >= 0) {
      shmctl(segment_.shmid, IPC_RMID, nullptr);
      segment_.shmid = -1;
    }
    held_valid_ = false;
    if (shared_image_) {
      shared_image_->data = nullptr;  // the segment's memory, not Xlib's to free
      XDestroyImage(shared_image_);
      shared_image_ = nullptr;
    }
  }

  std::unique_ptr<Connection> connection_;
  Display* display_;
  bool has_monitors_ = false;
  bool shm_possible_ = false;
  bool attached_ = false;
  XShmSegmentInfo segment_{0, -1, nullptr, False};
  XImage* shared_image_ = nullptr;
  XImage* plain_image_ = nullptr;
  std::vector<std::uint8_t> converted_;
  Damage damage_ = 0;
  XserverRegion changed_ = 0;
  bool held_valid_ = false;  // the shared image holds a whole read of `held_`
  DisplayInfo held_;
  Clock::time_point last_whole_read_{};
};

}  // namespace

std::unique_ptr<capture::DisplaySource> create_display_source(const char* display_name,
                                                              CaptureOptions options) {
  auto connection = Connection::open(display_name);
  if (!connection) return nullptr;
  return std::make_unique<X11DisplaySource>(std::move(connection), options);
}

}  // namespace orvanta::x11
