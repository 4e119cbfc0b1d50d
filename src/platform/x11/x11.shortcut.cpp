#include "platform/x11/x11.shortcut.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

#include "platform/x11/x11.connection.h"

namespace orvanta::x11 {
namespace {

// The grab matches modifier states exactly, so it is made once for every
// combination of the lock modifiers that may be on besides the shortcut's own.
constexpr unsigned kShortcut = ControlMask | Mod1Mask | ShiftMask;
constexpr unsigned kLocks[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};

class X11ShortcutWatch final : public ShortcutWatch {
 public:
  X11ShortcutWatch(std::unique_ptr<Connection> connection, KeyCode key, int wake[2],
                   std::function<void()> pressed)
      : connection_(std::move(connection)), key_(key), wake_{wake[0], wake[1]}, pressed_(std::move(pressed)) {
    thread_ = std::thread([this] { run(); });
  }

  ~X11ShortcutWatch() override {
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(wake_[1], &byte, 1);
    thread_.join();
    for (const unsigned locks : kLocks) {
      XUngrabKey(connection_->display(), key_, kShortcut | locks, connection_->root());
    }
    connection_->sync_ok();
    ::close(wake_[0]);
    ::close(wake_[1]);
  }

 private:
  void run() {
    Display* display = connection_->display();
    pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {wake_[0], POLLIN, 0}};
    for (;;) {
      while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == KeyPress && event.xkey.keycode == key_) pressed_();
      }
      if (::poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents != 0) return;
    }
  }

  std::unique_ptr<Connection> connection_;
  KeyCode key_;
  int wake_[2];
  std::function<void()> pressed_;
  std::thread thread_;
};

}  // namespace

Result<std::unique_ptr<ShortcutWatch>> watch_stop_shortcut(const char* display_name,
                                                           std::function<void()> pressed) {
  auto connection = Connection::open(display_name);
  if (!connection) return Error{"Cannot open the X display for the stop-sharing shortcut"};
  Display* display = connection->display();
  const KeyCode key = XKeysymToKeycode(display, XK_s);
  if (key == 0) return Error{"The keyboard layout has no S key for the stop-sharing shortcut"};
  for (const unsigned locks : kLocks) {
    XGrabKey(display, key, kShortcut | locks, connection->root(), False, GrabModeAsync, GrabModeAsync);
  }
  if (!connection->sync_ok()) {
    for (const unsigned locks : kLocks) XUngrabKey(display, key, kShortcut | locks, connection->root());
    connection->sync_ok();
    return Error{"Another program already uses Ctrl+Alt+Shift+S"};
  }
  int wake[2];
  if (::pipe(wake) != 0) return Error{"No pipe for the stop-sharing shortcut's thread"};
  return std::unique_ptr<ShortcutWatch>(
      std::make_unique<X11ShortcutWatch>(std::move(connection), key, wake, std::move(pressed)));
}

}  // namespace orvanta::x11
