// Placeholder until the X11 input issue lands: only opens the display.
#include <X11/Xlib.h>

#include <cstdlib>
#include <cstring>

#include "input/input_injector.h"

namespace orvanta::input {
namespace {
class NullInjector final : public InputInjector {
 public:
  bool move_pointer(std::int32_t, std::int32_t) override { return true; }
  bool click_button(Button) override { return true; }
  bool click_key(Key) override { return true; }
  bool type_character(char) override { return true; }
};
class X11Injector final : public InputInjector {
 public:
  explicit X11Injector(Display* display) : display_(display) {}
  ~X11Injector() override { XCloseDisplay(display_); }
  bool move_pointer(std::int32_t, std::int32_t) override { return false; }
  bool click_button(Button) override { return false; }
  bool click_key(Key) override { return false; }
  bool type_character(char) override { return false; }
 private:
  Display* display_;
};
}  // namespace

std::unique_ptr<InputInjector> create_platform_injector(std::string& error) {
  const char* backend = std::getenv("ORVANTA_INPUT_BACKEND");
  if (backend && std::strcmp(backend, "none") == 0) return std::make_unique<NullInjector>();
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    error = "Cannot open the X display for input injection";
    return nullptr;
  }
  return std::make_unique<X11Injector>(display);
}
}  // namespace orvanta::input
