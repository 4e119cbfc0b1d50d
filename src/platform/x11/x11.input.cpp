// XTest injection. Positions are pixels of the primary monitor (RandR); keys by
// code are found by their XKB names, characters on the current XKB layout and
// group. Everything is queued on the connection and flushed once per batch: no
// round trip per pointer, button or key event. Layout and monitor changes come in
// as events and only then are key names and the primary area read again.
#include "platform/x11/x11.input.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>
#include <X11/keysym.h>

#include <algorithm>
#include <array>
#include <bit>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/x11/x11.connection.h"
#include "platform/x11/x11.keys.h"

namespace orvanta::x11 {
namespace {

using input::Button;
using input::Key;

KeySym keysym_for(Key key) {
  switch (key) {
    case Key::Enter:
      return XK_Return;
    case Key::Backspace:
      return XK_BackSpace;
    case Key::Tab:
      return XK_Tab;
    case Key::Escape:
      return XK_Escape;
    case Key::Shift:
      return XK_Shift_L;
    case Key::Control:
      return XK_Control_L;
    case Key::Alt:
      return XK_Alt_L;
    case Key::Meta:
      return XK_Super_L;  // the left Windows key
    case Key::ArrowUp:
      return XK_Up;
    case Key::ArrowDown:
      return XK_Down;
    case Key::ArrowLeft:
      return XK_Left;
    case Key::ArrowRight:
      return XK_Right;
    case Key::Space:
      return XK_space;
  }
  return NoSymbol;
}

// Printable ASCII and Latin-1 keysyms equal their character codes, the rest of
// Unicode has keysyms of its own (0x1000000 + code point). Of the control
// characters, those that a keyboard types have their keys; the rest have none.
KeySym keysym_for(char32_t c) {
  if ((c >= 0x20 && c < 0x7f) || (c >= 0xa0 && c <= 0xff)) return c;
  if (c == 0x20ac) return XK_EuroSign;  // what layouts that have it put on their key
  if (c > 0xff && c <= 0x10ffff && !(c >= 0xd800 && c <= 0xdfff)) return 0x1000000 | c;
  switch (c) {
    case '\t':
      return XK_Tab;
    case '\n':
    case '\r':
      return XK_Return;
    case '\b':
      return XK_BackSpace;
    case 0x1b:
      return XK_Escape;
    default:
      return NoSymbol;
  }
}

struct Area {
  int x, y, width, height;
};

struct KeymapDeleter {
  void operator()(XkbDescPtr xkb) const { XkbFreeKeyboard(xkb, 0, True); }
};
using Keymap = std::unique_ptr<XkbDescRec, KeymapDeleter>;

// A key to press and the modifier keys to hold around it.
struct Stroke {
  KeyCode key = 0;
  std::vector<KeyCode> modifiers;
};

// The shift level that a key of this type shows with these modifiers active.
int level_for(const XkbKeyTypeRec& type, unsigned modifiers) {
  const unsigned relevant = modifiers & type.mods.mask;
  for (int i = 0; i < type.map_count; ++i) {
    const XkbKTMapEntryRec& entry = type.map[i];
    if (entry.active && entry.mods.mask == relevant) return entry.level;
  }
  return 0;
}

int effective_group(XkbDescPtr xkb, KeyCode code, int group) {
  const int groups = XkbKeyNumGroups(xkb, code);
  if (group < groups) return group;
  const unsigned char info = XkbKeyGroupInfo(xkb, code);
  switch (XkbOutOfRangeGroupAction(info)) {
    case XkbRedirectIntoRange: {
      const int target = XkbOutOfRangeGroupNumber(info);
      return target < groups ? target : 0;
    }
    case XkbClampIntoRange:
      return groups - 1;
    default:
      return group % groups;
  }
}

// For each real modifier, a key that sets it while held (SetMods). Locking keys
// (Caps Lock, Num Lock) and group switches are never used: a press and release
// of those would change state that outlives the stroke.
std::array<KeyCode, 8> modifier_keys(XkbDescPtr xkb) {
  std::array<KeyCode, 8> keys{};
  for (const bool single_only : {true, false}) {
    for (int code = xkb->min_key_code; code <= xkb->max_key_code; ++code) {
      if (!XkbKeyHasActions(xkb, code) || XkbKeyNumGroups(xkb, code) == 0) continue;
      const XkbAction* action = XkbKeyActionEntry(xkb, code, 0, 0);
      if (!action || action->type != XkbSA_SetMods) continue;
      const unsigned mask = (action->mods.flags & XkbSA_UseModMapMods) && xkb->map->modmap
                                ? xkb->map->modmap[code]
                                : action->mods.mask;
      if (mask == 0 || (single_only && std::popcount(mask) != 1)) continue;
      for (int bit = 0; bit < 8; ++bit) {
        if ((mask & (1u << bit)) && keys[bit] == 0) keys[bit] = static_cast<KeyCode>(code);
      }
    }
  }
  return keys;
}

// The key of the current group that shows `symbol`, with the fewest modifiers to
// add to those already active (a locked Caps Lock included).
std::optional<Stroke> plan_stroke(XkbDescPtr xkb, const XkbStateRec& state, KeySym symbol,
                                  std::optional<KeyCode> only = std::nullopt) {
  const auto modifier_key = modifier_keys(xkb);
  unsigned usable = 0;
  for (int bit = 0; bit < 8; ++bit) {
    if (modifier_key[bit]) usable |= 1u << bit;
  }
  std::optional<Stroke> best;
  int best_cost = 1 << 20;
  const int first = only ? *only : xkb->min_key_code;
  const int last = only ? *only : xkb->max_key_code;
  for (int code = first; code <= last; ++code) {
    if (XkbKeyNumGroups(xkb, code) == 0) continue;
    const int group = effective_group(xkb, static_cast<KeyCode>(code), state.group);
    const XkbKeyTypeRec& type = *XkbKeyKeyType(xkb, code, group);
    const int width = XkbKeyGroupWidth(xkb, code, group);
    for (int level = 0; level < width; ++level) {
      if (XkbKeySymEntry(xkb, code, level, group) != symbol) continue;
      std::vector<unsigned> candidates{0};
      for (int i = 0; i < type.map_count; ++i) {
        if (type.map[i].active) candidates.push_back(type.map[i].mods.mask);
      }
      for (const unsigned add : candidates) {
        if ((add & ~usable) != 0) continue;
        if (level_for(type, state.mods | add) != level) continue;
        const int cost = std::popcount(add & ~static_cast<unsigned>(state.mods));
        if (cost >= best_cost) continue;
        Stroke stroke;
        stroke.key = static_cast<KeyCode>(code);
        for (int bit = 0; bit < 8; ++bit) {
          const bool needed = (add & (1u << bit)) && !(state.mods & (1u << bit));
          if (needed && std::find(stroke.modifiers.begin(), stroke.modifiers.end(), modifier_key[bit]) ==
                            stroke.modifiers.end()) {
            stroke.modifiers.push_back(modifier_key[bit]);
          }
        }
        best = std::move(stroke);
        best_cost = cost;
      }
    }
  }
  return best;
}

// A keycode that no key of the layout uses: no symbols, no modifier role.
std::optional<KeyCode> spare_keycode(XkbDescPtr xkb) {
  for (int code = xkb->max_key_code; code >= xkb->min_key_code; --code) {
    if (XkbKeyNumSyms(xkb, code) != 0) continue;
    if (xkb->map->modmap && xkb->map->modmap[code] != 0) continue;
    return static_cast<KeyCode>(code);
  }
  return std::nullopt;
}

// Spare keycodes lent to characters that the layout lacks, and the thread that
// gives them their old mappings back once they have gone unused for a while.
// A character typed again while its loan runs finds its key in the layout and
// extends the loan; two different characters get two different keycodes, so
// a client that is slow to read the first never sees the second in its place.
class KeycodeLoans {
 public:
  KeycodeLoans(std::string display_name, std::chrono::milliseconds hold)
      : display_name_(std::move(display_name)), hold_(hold) {}

  ~KeycodeLoans() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  // Held across planning and sending a stroke, so that no loan ends in between.
  std::mutex& mutex() { return mutex_; }

  // Under mutex(): `code` now shows a lent symbol; `original` is its own mapping.
  // False when nothing can give it back later: the caller restores it itself.
  bool lend(KeyCode code, std::vector<KeySym> original) {
    if (!start()) return false;
    loans_.emplace(code, Loan{std::move(original), {}});
    used(code);
    return true;
  }

  // Under mutex(): a stroke on `code`; a loan on it runs on from now.
  void used(KeyCode code) {
    const auto loan = loans_.find(code);
    if (loan == loans_.end()) return;
    loan->second.until = std::chrono::steady_clock::now() + hold_;
    wake_.notify_all();
  }

 private:
  struct Loan {
    std::vector<KeySym> original;
    std::chrono::steady_clock::time_point until;
  };

  bool start() {
    if (thread_.joinable()) return true;
    if (!restorer_) restorer_ = Connection::open(display_name_.c_str());
    if (!restorer_) return false;
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error& error) {
      std::fprintf(stderr, "orvanta: no thread to restore lent keycodes: %s\n", error.what());
      return false;
    }
    return true;
  }

  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      const auto now = std::chrono::steady_clock::now();
      auto next = std::chrono::steady_clock::time_point::max();
      for (auto loan = loans_.begin(); loan != loans_.end();) {
        if (stopping_ || loan->second.until <= now) {
          give_back(loan->first, loan->second.original);
          loan = loans_.erase(loan);
        } else {
          next = std::min(next, loan->second.until);
          ++loan;
        }
      }
      if (stopping_) return;
      if (next == std::chrono::steady_clock::time_point::max()) {
        wake_.wait(lock);
      } else {
        wake_.wait_until(lock, next);
      }
    }
  }

  void give_back(KeyCode code, std::vector<KeySym>& original) {
    XChangeKeyboardMapping(restorer_->display(), code, static_cast<int>(original.size()), original.data(), 1);
    restorer_->sync_ok();
  }

  const std::string display_name_;
  const std::chrono::milliseconds hold_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::map<KeyCode, Loan> loans_;
  bool stopping_ = false;
  std::unique_ptr<Connection> restorer_;  // a connection of the thread's own
  std::thread thread_;
};

class X11Injector final : public input::InputInjector {
 public:
  X11Injector(std::unique_ptr<Connection> connection, InjectorOptions options)
      : connection_(std::move(connection)),
        display_(connection_->display()),
        loans_(DisplayString(display_), options.remap_hold) {
    int opcode = 0, event = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
    has_xkb_ = XkbQueryExtension(display_, &opcode, &event, &error, &major, &minor);
    // Layout and monitor changes arrive as events on this connection; the cached
    // key names and primary area are read again after any of them.
    if (has_xkb_) {
      const unsigned changes = XkbNewKeyboardNotifyMask | XkbMapNotifyMask;
      XkbSelectEvents(display_, XkbUseCoreKbd, changes, changes);
    }
    int rr_event = 0, rr_error = 0;
    if (XRRQueryExtension(display_, &rr_event, &rr_error)) {
      int rr_major = 0, rr_minor = 0;
      if (XRRQueryVersion(display_, &rr_major, &rr_minor)) {
        has_monitors_ = rr_major > 1 || (rr_major == 1 && rr_minor >= 5);
        XRRSelectInput(display_, connection_->root(),
                       RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
      }
    }
    connection_->sync_ok();
  }

  ~X11Injector() override {
    release_all();
    connection_->sync_ok();
  }

  void move_pointer(std::int32_t x, std::int32_t y) override {
    const auto area = primary_area();
    if (!area || area->width <= 0 || area->height <= 0) return;
    // The protocol carries 16-bit coordinates: a far-off position would wrap
    // around to somewhere on the screen. Held to the range, it stays far off,
    // and the server keeps the pointer on the screen's edge.
    const auto to_wire = [](long long value) {
      return static_cast<int>(std::clamp<long long>(value, -32768, 32767));
    };
    XTestFakeMotionEvent(display_, DefaultScreen(display_), to_wire(area->x + static_cast<long long>(x)),
                         to_wire(area->y + static_cast<long long>(y)), CurrentTime);
  }

  void press_button(Button button, bool down) override {
    const unsigned number = button_number(button);
    XTestFakeButtonEvent(display_, number, down ? True : False, CurrentTime);
    if (down) {
      held_buttons_.insert(number);
    } else {
      held_buttons_.erase(number);
    }
  }

  void scroll(std::int32_t dx, std::int32_t dy) override {
    // X reports a wheel notch as a click of buttons 4 to 7.
    const auto notches = [this](std::int32_t delta, unsigned back, unsigned forth) {
      const long long count =
          std::min<long long>(std::llabs(static_cast<long long>(delta)), input::kMaxWheelNotches);
      for (long long i = 0; i < count; ++i) {
        XTestFakeButtonEvent(display_, delta < 0 ? back : forth, True, CurrentTime);
        XTestFakeButtonEvent(display_, delta < 0 ? back : forth, False, CurrentTime);
      }
    };
    notches(dy, 4, 5);
    notches(dx, 6, 7);
  }

  void press_key(std::string_view code, bool down) override {
    const KeyCode key = keycode_for(code);
    if (key == 0) return;
    if (!down && !held_keys_.contains(key)) return;  // nothing of ours to release
    XTestFakeKeyEvent(display_, key, down ? True : False, CurrentTime);
    if (down) {
      held_keys_.insert(key);
    } else {
      held_keys_.erase(key);
    }
  }

  void click_key(Key key) override { stroke_symbol(keysym_for(key)); }

  void type_character(char32_t character) override {
    const KeySym symbol = keysym_for(character);
    if (symbol != NoSymbol) stroke_symbol(symbol);
  }

  void release_all() override {
    for (const KeyCode key : held_keys_) XTestFakeKeyEvent(display_, key, False, CurrentTime);
    for (const unsigned button : held_buttons_) XTestFakeButtonEvent(display_, button, False, CurrentTime);
    held_keys_.clear();
    held_buttons_.clear();
  }

  Result<input::Area> primary_area() override {
    take_notices();
    if (!area_) area_ = read_primary_area();
    if (!area_) return Error{"no primary display"};
    return *area_;
  }

  void flush() override {
    XFlush(display_);
    // Errors of what was sent come back later; they are dropped like every
    // failed injection, and collected so that they do not pile up.
    (void)connection_->ok_so_far();
  }

  void settle() override { (void)connection_->sync_ok(); }

 private:
  static unsigned button_number(Button button) {
    switch (button) {
      case Button::Left:
        return 1;
      case Button::Middle:
        return 2;
      case Button::Right:
        return 3;
      case Button::Back:
        return 8;
      case Button::Forward:
        return 9;
    }
    return 1;
  }

  // Reads the notices that have arrived without waiting for more; a layout or
  // monitor change makes the cached key names and area stale.
  void take_notices() {
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type == MappingNotify) XRefreshKeyboardMapping(&event.xmapping);
      key_names_.reset();
      area_.reset();
    }
  }

  std::optional<input::Area> read_primary_area() {
    if (has_monitors_) {
      int count = 0;
      XRRMonitorInfo* monitors = XRRGetMonitors(display_, connection_->root(), True, &count);
      if (monitors) {
        std::optional<input::Area> area;
        for (int i = 0; i < count; ++i) {
          if (!area || monitors[i].primary)
            area = input::Area{monitors[i].x, monitors[i].y, monitors[i].width, monitors[i].height};
          if (monitors[i].primary) break;
        }
        XRRFreeMonitors(monitors);
        if (area) return area;
      }
    }
    // No monitor list: the screen is the one display.
    const int screen = DefaultScreen(display_);
    return input::Area{0, 0, DisplayWidth(display_, screen), DisplayHeight(display_, screen)};
  }

  KeyCode keycode_for(std::string_view code) {
    const auto location = key_location(code);
    if (!location) return 0;
    take_notices();
    if (!key_names_) key_names_ = read_key_names();
    if (!location->xkb_name.empty()) {
      const auto named = key_names_->find(location->xkb_name);
      if (named != key_names_->end()) return named->second;
    }
    return XKeysymToKeycode(display_, location->keysym);
  }

  // XKB's name of every key ("AC01", "LCTL") with its keycode.
  std::map<std::string, KeyCode, std::less<>> read_key_names() {
    std::map<std::string, KeyCode, std::less<>> names;
    if (!has_xkb_) return names;
    XkbDescPtr xkb = XkbGetMap(display_, 0, XkbUseCoreKbd);
    if (!xkb) return names;
    if (XkbGetNames(display_, XkbKeyNamesMask | XkbKeyAliasesMask, xkb) == Success && xkb->names &&
        xkb->names->keys) {
      for (int code = xkb->min_key_code; code <= xkb->max_key_code; ++code) {
        const char* name = xkb->names->keys[code].name;
        const std::string text(name, strnlen(name, XkbKeyNameLength));
        if (!text.empty()) names.emplace(text, static_cast<KeyCode>(code));
      }
      // Aliases name the same key a second way ("LatQ" for "AD01"); the real name wins.
      for (int i = 0; xkb->names->key_aliases && i < xkb->names->num_key_aliases; ++i) {
        const XkbKeyAliasRec& alias = xkb->names->key_aliases[i];
        const auto real = names.find(std::string(alias.real, strnlen(alias.real, XkbKeyNameLength)));
        if (real != names.end()) {
          names.emplace(std::string(alias.alias, strnlen(alias.alias, XkbKeyNameLength)), real->second);
        }
      }
    }
    XkbFreeKeyboard(xkb, 0, True);
    return names;
  }

  Keymap fetch_keymap() {
    return Keymap(XkbGetMap(
        display_, XkbKeyTypesMask | XkbKeySymsMask | XkbKeyActionsMask | XkbModifierMapMask, XkbUseCoreKbd));
  }

  void stroke_symbol(KeySym symbol) {
    if (!has_xkb_ || symbol == NoSymbol) return;
    std::lock_guard loans(loans_.mutex());
    // Fetched for every stroke: the user may switch layouts at any time, and the
    // modifiers held right now decide which level a key shows.
    Keymap keymap = fetch_keymap();
    XkbStateRec state{};
    if (!keymap || XkbGetState(display_, XkbUseCoreKbd, &state) != Success) return;
    if (const auto stroke = plan_stroke(keymap.get(), state, symbol)) {
      loans_.used(stroke->key);
      send(*stroke);
      return;
    }
    stroke_on_spare_keycode(keymap.get(), symbol);
  }

  // The layout has no key for the symbol: lend it a keycode that nothing uses
  // and type it there. The keycode gets its old (empty) mapping back later.
  void stroke_on_spare_keycode(XkbDescPtr keymap, KeySym symbol) {
    const auto spare = spare_keycode(keymap);
    if (!spare) return;
    int per_keycode = 0;
    std::vector<KeySym> original;
    if (KeySym* old = XGetKeyboardMapping(display_, *spare, 1, &per_keycode)) {
      original.assign(old, old + per_keycode);
      XFree(old);
    }
    if (original.empty()) original.assign(1, NoSymbol);

    KeySym lent = symbol;
    XChangeKeyboardMapping(display_, *spare, 1, &lent, 1);
    bool ok = connection_->sync_ok();
    if (ok) {
      Keymap remapped = fetch_keymap();
      XkbStateRec state{};
      std::optional<Stroke> stroke;
      if (remapped && XkbGetState(display_, XkbUseCoreKbd, &state) == Success) {
        stroke = plan_stroke(remapped.get(), state, symbol, *spare);
      }
      send(stroke ? *stroke : Stroke{*spare, {}});
    }
    if (ok && loans_.lend(*spare, original)) return;
    // Nobody to give the keycode back later: a short pause for clients, then at once.
    XSync(display_, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    XChangeKeyboardMapping(display_, *spare, static_cast<int>(original.size()), original.data(), 1);
    connection_->sync_ok();
  }

  // Modifiers down, key down, key up, modifiers up, in one batch.
  void send(const Stroke& stroke) {
    for (const KeyCode modifier : stroke.modifiers) XTestFakeKeyEvent(display_, modifier, True, CurrentTime);
    XTestFakeKeyEvent(display_, stroke.key, True, CurrentTime);
    XTestFakeKeyEvent(display_, stroke.key, False, CurrentTime);
    for (auto it = stroke.modifiers.rbegin(); it != stroke.modifiers.rend(); ++it) {
      XTestFakeKeyEvent(display_, *it, False, CurrentTime);
    }
  }

  std::unique_ptr<Connection> connection_;
  Display* display_;
  KeycodeLoans loans_;  // ends (and gives every keycode back) before the connection closes
  bool has_xkb_ = false;
  bool has_monitors_ = false;
  std::optional<input::Area> area_;                                       // cached until a change notice
  std::optional<std::map<std::string, KeyCode, std::less<>>> key_names_;  // likewise
  std::set<KeyCode> held_keys_;
  std::set<unsigned> held_buttons_;
};

}  // namespace

Result<std::unique_ptr<input::InputInjector>> create_injector(const char* display_name,
                                                              InjectorOptions options) {
  auto connection = Connection::open(display_name);
  if (!connection) return Error{"Cannot open the X display for input injection"};
  int event = 0, err = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(connection->display(), &event, &err, &major, &minor)) {
    return Error{"The X display has no XTEST extension for input injection"};
  }
  return std::unique_ptr<input::InputInjector>(std::make_unique<X11Injector>(std::move(connection), options));
}

}  // namespace orvanta::x11
