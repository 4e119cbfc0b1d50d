#pragma once
// One Xlib connection of ours, with its protocol errors trapped.
//
// Xlib reports protocol errors through one process-wide handler whose default
// prints and ends the process. A failed shared-memory attach, or an image read
// from a display that has just shrunk, must not do that; so the errors of our
// connections are recorded here, and the errors of connections that are not
// ours go on to whatever handler was installed before, unchanged.
#include <X11/Xlib.h>

#include <memory>

namespace orvanta::x11 {

class Connection {
 public:
  // nullptr (the DISPLAY variable) or an explicit display name; null when the
  // display cannot be opened.
  static std::unique_ptr<Connection> open(const char* display_name);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  Display* display() const { return display_; }
  Window root() const { return DefaultRootWindow(display_); }
  // Waits until the server has handled every request sent so far; false when
  // any request since the last check failed.
  bool sync_ok();
  // The same without the round trip, for right after a request that waited for
  // its reply (every earlier error has arrived by then).
  bool ok_so_far();

 private:
  explicit Connection(Display* display);
  Display* display_;
};

}  // namespace orvanta::x11
