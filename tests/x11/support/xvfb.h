#pragma once
// A private Xvfb for one test (or one benchmark run). The server picks a free
// display number itself (-displayfd), so it never collides with another
// process's display, and it dies with its parent.
#include <sys/types.h>

#include <memory>
#include <string>

namespace orvanta::testing {

struct XvfbOptions {
  std::string screen = "2560x1440x24";
  bool shared_memory = true;  // false: started with -extension MIT-SHM
};

class Xvfb {
 public:
  // nullptr with `error` set when the server does not come up within 20 s.
  static std::unique_ptr<Xvfb> start(const XvfbOptions& options, std::string& error);
  ~Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  const std::string& display_name() const { return name_; }

 private:
  Xvfb(pid_t pid, std::string name) : pid_(pid), name_(std::move(name)) {}
  pid_t pid_;
  std::string name_;
};

}  // namespace orvanta::testing
