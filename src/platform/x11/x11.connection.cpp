#include "platform/x11/x11.connection.h"

#include <array>
#include <mutex>

namespace orvanta::x11 {
namespace {

// Never destroyed: a detached capture thread may still use its connection while
// the process runs its exit handlers.
struct Registry {
  std::mutex mutex;
  std::array<Display*, 32> displays{};
  std::array<unsigned long, 32> errors{};
  XErrorHandler previous = nullptr;
};

Registry& registry() {
  static Registry* const instance = new Registry;
  return *instance;
}

thread_local bool in_previous_handler = false;

int record_error(Display* display, XErrorEvent* event) {
  Registry& r = registry();
  XErrorHandler previous = nullptr;
  {
    std::lock_guard lock(r.mutex);
    for (std::size_t i = 0; i < r.displays.size(); ++i) {
      if (r.displays[i] == display) {
        ++r.errors[i];
        return 0;
      }
    }
    previous = r.previous;
  }
  // A handler installed after ours may itself hand on to ours: never loop.
  if (!previous || in_previous_handler) return 0;
  in_previous_handler = true;
  const int result = previous(display, event);
  in_previous_handler = false;
  return result;
}

// Toolkits install handlers of their own after ours (Qt does, for its Xlib
// display); ours goes back on top and hands their displays' errors to theirs.
void take_back_handler() {
  const XErrorHandler replaced = XSetErrorHandler(record_error);
  if (replaced == record_error) return;
  std::lock_guard lock(registry().mutex);
  registry().previous = replaced;
}

void prepare_xlib_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Input runs on the main thread and each capture loop on its own, every one
    // with a connection of its own; Xlib's shared state still needs its locks.
    XInitThreads();
  });
  take_back_handler();
}

bool take_errors(Display* display, bool reset) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  for (std::size_t i = 0; i < r.displays.size(); ++i) {
    if (r.displays[i] == display) {
      const bool any = r.errors[i] != 0;
      if (reset) r.errors[i] = 0;
      return any;
    }
  }
  return false;
}

}  // namespace

std::unique_ptr<Connection> Connection::open(const char* display_name) {
  prepare_xlib_once();
  Display* display = XOpenDisplay(display_name);
  if (!display) return nullptr;
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  for (std::size_t i = 0; i < r.displays.size(); ++i) {
    if (!r.displays[i]) {
      r.displays[i] = display;
      r.errors[i] = 0;
      return std::unique_ptr<Connection>(new Connection(display));
    }
  }
  // Far more connections than the program ever keeps (one for input, one per
  // capture loop): refuse rather than run one whose errors would end the process.
  XCloseDisplay(display);
  return nullptr;
}

Connection::Connection(Display* display) : display_(display) {}

Connection::~Connection() {
  // Let the last requests' errors arrive while the connection is still ours.
  XSync(display_, False);
  {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    for (std::size_t i = 0; i < r.displays.size(); ++i) {
      if (r.displays[i] == display_) r.displays[i] = nullptr;
    }
  }
  XCloseDisplay(display_);
}

bool Connection::sync_ok() {
  take_back_handler();
  XSync(display_, False);
  return !take_errors(display_, true);
}

bool Connection::ok_so_far() {
  take_back_handler();
  return !take_errors(display_, true);
}

}  // namespace orvanta::x11
