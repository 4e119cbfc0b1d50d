// XTest injection on a private Xvfb: the pointer read back with XQueryPointer,
// clicks and keys received by a window of the test's own.
#include <gtest/gtest.h>  // before Xlib, whose None macro breaks gtest's templates

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <cstdlib>
#include <functional>
#include <thread>

#include "input/input_state.h"
#include "platform/x11/x11.input.h"
#include "platform/x11/x11.shortcut.h"
#include "support/recorder.h"
#include "support/screen.h"
#include "support/xvfb.h"

#undef None

namespace orvanta {
namespace {

using testing::InputEvent;

// Each test gets its own Xvfb server. Commands go in through state, which owns the injector.
// Results come back by two other routes: recorder lists the button and key events in order, while
// probe, a plain Xlib connection, reads the pointer, the keymap and the keyboard mapping, and
// changes layouts, locks and monitors behind the injector's back.
class X11Input : public ::testing::Test {
 protected:
  // A failed ASSERT here returns early and gtest then skips the test's body, but TearDown still
  // runs, so it has to cope with members that were never set. The recorder must report ready
  // before any command is sent, or the first events could be missed.
  void SetUp() override {
    std::string error;
    xvfb = testing::Xvfb::start({}, error);
    ASSERT_TRUE(xvfb) << error;
    probe = XOpenDisplay(xvfb->display_name().c_str());
    ASSERT_NE(probe, nullptr);
    recorder = std::make_unique<testing::Recorder>(xvfb->display_name());
    ASSERT_TRUE(recorder->ready());
    make_state({});
  }

  // Tests call this again to swap in an injector with other options. The new InputState is fully
  // built before the assignment destroys the old one, so both exist for a moment; a test that
  // needs the old one gone first resets state itself.
  void make_state(x11::InjectorOptions options) {
    auto injector = x11::create_injector(xvfb->display_name().c_str(), options);
    ASSERT_TRUE(injector) << injector.error().message;
    state = std::make_unique<InputState>(std::move(*injector));
  }

  // The injector goes first, while the server it talks to still runs; xvfb itself is destroyed
  // later, with the fixture's members. probe is checked because SetUp may have stopped before
  // opening it, and XCloseDisplay does not accept null.
  void TearDown() override {
    state.reset();
    recorder.reset();
    if (probe) XCloseDisplay(probe);
  }

  // Asks the server for the position relative to the root window. X keeps requests in order only
  // within one connection, so callers run wait_idle on the injector's side before asking here. The
  // -1 start values lie off the screen and match no expected position.
  std::pair<int, int> pointer() {
    Window root = 0, child = 0;
    int x = -1, y = -1, wx = 0, wy = 0;
    unsigned mask = 0;
    XQueryPointer(probe, DefaultRootWindow(probe), &root, &child, &x, &y, &wx, &wy, &mask);
    return {x, y};
  }

  // XQueryKeymap fills 32 bytes, one bit for each of 256 keycodes, so a non-zero byte means some
  // key is logically down, modifiers included. Pointer buttons are not part of it.
  bool any_key_down() {
    char keys[32];
    XQueryKeymap(probe, keys);
    for (char k : keys) {
      if (k) return true;
    }
    return false;
  }

  // Keysyms of the recorded key events, as "down:a up:a".
  static std::string keys_of(const std::vector<InputEvent>& events) {
    std::string out;
    for (const InputEvent& e : events) {
      if (!out.empty()) out += ' ';
      // Button presses and releases both print as "button:" with their number, so one left click
      // reads "button:1 button:1". XKeysymToString returns null for a keysym without a name, and
      // appending null to a string is undefined, hence the "NoSymbol" fallback.
      out += e.kind == InputEvent::KeyDown ? "down:" : e.kind == InputEvent::KeyUp ? "up:" : "button:";
      const char* name = XKeysymToString(e.keysym);
      out += e.kind == InputEvent::ButtonDown || e.kind == InputEvent::ButtonUp ? std::to_string(e.detail)
                                                                                : (name ? name : "NoSymbol");
    }
    return out;
  }

  std::unique_ptr<testing::Xvfb> xvfb;  // first in, last out
  Display* probe = nullptr;
  std::unique_ptr<testing::Recorder> recorder;
  std::unique_ptr<InputState> state;
};

TEST_F(X11Input, PointerLandsOnTheAbsolutePixelUnscaled) {
  struct Case {
    int x, y, expected_x, expected_y;
  };
  // X carries pointer coordinates as signed 16-bit numbers, so the large values must be limited
  // rather than cut. 100000 cut to 16 bits would be -31072 and end at the left edge instead of at
  // 2559. The last case spells the smallest int as a subtraction, because 2147483648 does not fit
  // an int literal.
  for (const Case c :
       {Case{0, 0, 0, 0}, Case{2559, 1439, 2559, 1439}, Case{1920, 1080, 1920, 1080}, Case{17, 923, 17, 923},
        // Off the screen: the server keeps the pointer on its edge.
        Case{-5, 10, 0, 10}, Case{100000, 50, 2559, 50}, Case{40, 2147483647, 40, 1439},
        Case{-2147483647 - 1, -70000, 0, 0}}) {
    mouse_move(*state, c.x, c.y);
    state->wait_idle();
    EXPECT_EQ(pointer(), std::make_pair(c.expected_x, c.expected_y))
        << "mouse_move(" << c.x << ", " << c.y << ")";
  }
}

TEST_F(X11Input, PointerPositionsAreOnThePrimaryMonitor) {
  // A layout of two monitors whose primary is not at the desktop's origin.
  ASSERT_TRUE(testing::add_monitor(probe, "left", 0, 0, 640, 1440, false));
  ASSERT_TRUE(testing::add_monitor(probe, "middle", 640, 360, 1280, 720, true));
  mouse_move(*state, 0, 0);
  state->wait_idle();
  EXPECT_EQ(pointer(), std::make_pair(640, 360));
  // Positions count from the primary monitor's corner at 640,360: its last pixel 1279,719 becomes
  // 640 + 1279 = 1919 and 360 + 719 = 1079 on the desktop. An injector that took desktop
  // coordinates would fail both moves.
  mouse_move(*state, 1279, 719);
  state->wait_idle();
  EXPECT_EQ(pointer(), std::make_pair(1919, 1079));
  const auto area = state->primary_area();
  ASSERT_TRUE(area);
  EXPECT_EQ(*area, (input::Area{640, 360, 1280, 720}));
}

TEST_F(X11Input, ButtonsAreClickedWhereverThePointerIs) {
  mouse_move(*state, 300, 200);
  for (const auto& [name, number] :
       {std::pair{"left", 1u}, std::pair{"middle", 2u}, std::pair{"right", 3u}}) {
    mouse_click(*state, name);
    // One click is two events, press and release. The earlier mouse_move does not show up here:
    // the first event taken must already be the button press.
    const auto events = recorder->take(2);
    ASSERT_EQ(events.size(), 2u) << name << ": " << testing::describe(events);
    EXPECT_EQ(events[0].kind, InputEvent::ButtonDown);
    EXPECT_EQ(events[1].kind, InputEvent::ButtonUp);
    EXPECT_EQ(events[0].detail, number);
    EXPECT_EQ(events[1].detail, number);
  }
  state->wait_idle();
  EXPECT_EQ(pointer(), std::make_pair(300, 200));
}

TEST_F(X11Input, UnknownButtonNamesClickNothing) {
  // Button names match exactly, so a different case or a trailing space is refused. "back" is
  // refused too, although press_button can press that button through input::Button::Back.
  for (const char* name : {"LEFT", "Right", "back", "", "left "}) mouse_click(*state, name);
  mouse_click(*state, "middle");  // a marker: the first event must be its own
  const auto events = recorder->take(2);
  EXPECT_EQ(keys_of(events), "button:2 button:2");
}

// One row of the key table. The number of events to wait for is worked out from the spaces in
// expected, so its entries must be separated by exactly one space. Keys that type nothing, such as
// modifiers and arrows, leave text at its empty default.
struct KeyCase {
  const char* name;
  const char* expected;   // keysyms of the key events, in order
  const char* text = "";  // what the key down types
};

TEST_F(X11Input, KeysArePressedAndReleasedAtOnce) {
  for (const KeyCase& c : {
           KeyCase{"Enter", "down:Return up:Return", "\r"},
           KeyCase{"Backspace", "down:BackSpace up:BackSpace", "\b"},
           KeyCase{"Tab", "down:Tab up:Tab", "\t"},
           KeyCase{"Escape", "down:Escape up:Escape", "\x1b"},
           KeyCase{"Shift", "down:Shift_L up:Shift_L"},
           KeyCase{"Control", "down:Control_L up:Control_L"},
           KeyCase{"Alt", "down:Alt_L up:Alt_L"},
           KeyCase{"Meta", "down:Super_L up:Super_L"},
           KeyCase{"ArrowUp", "down:Up up:Up"},
           KeyCase{"ArrowDown", "down:Down up:Down"},
           KeyCase{"ArrowLeft", "down:Left up:Left"},
           KeyCase{"ArrowRight", "down:Right up:Right"},
           KeyCase{" ", "down:space up:space", " "},
           KeyCase{"a", "down:a up:a", "a"},
           // A character on a shifted level: Shift held for that stroke only.
           KeyCase{"A", "down:Shift_L down:A up:A up:Shift_L", "A"},
           KeyCase{"?", "down:Shift_L down:question up:question up:Shift_L", "?"},
           KeyCase{"~", "down:Shift_L down:asciitilde up:asciitilde up:Shift_L", "~"},
           KeyCase{"7", "down:7 up:7", "7"},
           KeyCase{"\t", "down:Tab up:Tab", "\t"},
           KeyCase{"\n", "down:Return up:Return", "\r"},
       }) {
    SCOPED_TRACE(std::string("key_press \"") + c.name + "\"");
    key_press(*state, c.name);
    const std::string expected = c.expected;
    // Three spaces in "down:Shift_L down:A up:A up:Shift_L" give four events; a plain key has one
    // space and gives two.
    const std::size_t count = std::count(expected.begin(), expected.end(), ' ') + 1;
    const auto events = recorder->take(count);
    EXPECT_EQ(keys_of(events), expected) << testing::describe(events);
    // Skips presses without text, so for "A" the Shift press is passed over and the letter's own
    // press is compared. When no press typed anything, an empty string is compared instead.
    const auto typed = std::find_if(events.begin(), events.end(), [](const InputEvent& e) {
      return e.kind == InputEvent::KeyDown && !e.text.empty();
    });
    EXPECT_EQ(typed == events.end() ? std::string() : typed->text, c.text);
    EXPECT_FALSE(any_key_down()) << "a key was left held";
  }
}

TEST_F(X11Input, UnknownKeyNamesTypeNothing) {
  // key_press takes a fixed set of names, case included, or a single character. F1, Home and
  // Delete are refused here, yet the same keys are reachable by code through press_key.
  for (const char* name :
       {"Delete", "F1", "Home", "enter", "SHIFT", "", "\xc3\xa9", "\xe2\x82\xac", "ab", "\x01"}) {
    key_press(*state, name);
  }
  key_press(*state, "z");  // a marker: the first event must be its own
  const auto events = recorder->take(2);
  EXPECT_EQ(keys_of(events), "down:z up:z") << testing::describe(events);
}

TEST_F(X11Input, CapsLockIsTakenIntoAccount) {
  XkbLockModifiers(probe, XkbUseCoreKbd, LockMask, LockMask);
  // The injector uses another connection, so the lock must have reached the server before the key
  // command is given; XSync waits for that.
  XSync(probe, False);
  key_press(*state, "A");
  auto events = recorder->take(2);
  EXPECT_EQ(keys_of(events), "down:A up:A") << testing::describe(events);
  key_press(*state, "a");
  events = recorder->take(4);
  ASSERT_EQ(events.size(), 4u) << testing::describe(events);
  // With Caps Lock on, the bare key already types "A", which takes two events. "a" takes four, as
  // a modifier has to be wrapped around the stroke, so index 1 is the letter's press. The size is
  // asserted first to keep that index valid.
  EXPECT_EQ(events[1].text, "a") << testing::describe(events);
  XkbLockModifiers(probe, XkbUseCoreKbd, LockMask, 0);
  XSync(probe, False);
}

TEST_F(X11Input, CharactersOnTheThirdLevelHoldAltGr) {
  // The layout changes after SetUp has created the injector, so this also checks that a living
  // injector follows a layout change. The test needs the setxkbmap program.
  ASSERT_EQ(std::system(("setxkbmap -display " + xvfb->display_name() + " de").c_str()), 0);
  struct Case {
    const char* name;
    const char* expected;
  };
  for (const Case c : {Case{"@", "down:ISO_Level3_Shift down:at up:at up:ISO_Level3_Shift"},
                       Case{"~", "down:ISO_Level3_Shift down:asciitilde up:asciitilde up:ISO_Level3_Shift"},
                       Case{"z", "down:z up:z"}, Case{"Z", "down:Shift_L down:Z up:Z up:Shift_L"}}) {
    key_press(*state, c.name);
    // "Shift" occurs in both ISO_Level3_Shift and Shift_L, so finding it means a modifier pair
    // surrounds the stroke: four events instead of two.
    const auto events = recorder->take(std::string(c.expected).find("Shift") == std::string::npos ? 2 : 4);
    EXPECT_EQ(keys_of(events), c.expected) << c.name << ": " << testing::describe(events);
    EXPECT_FALSE(any_key_down());
  }
}

// The keysyms that `code` shows, NoSymbol entries dropped.
std::vector<KeySym> mapping_of(Display* display, KeyCode code) {
  int per = 0;
  // For a single keycode the array holds per entries, a width chosen by the server, and it must be
  // released with XFree. An empty result means the keycode shows nothing, which is how the tests
  // recognise a loan that was given back.
  KeySym* syms = XGetKeyboardMapping(display, code, 1, &per);
  std::vector<KeySym> shown;
  for (int i = 0; i < per; ++i) {
    if (syms[i] != NoSymbol) shown.push_back(syms[i]);
  }
  XFree(syms);
  return shown;
}

TEST_F(X11Input, CharactersTheLayoutLacksGoThroughLentSpareKeycodes) {
  // Take "`" and "~" away from the layout: their key now shows nothing.
  const KeyCode grave = XKeysymToKeycode(probe, XK_grave);
  KeySym nothing = NoSymbol;
  XChangeKeyboardMapping(probe, grave, 1, &nothing, 1);
  XSync(probe, False);
  // XKeysymToKeycode returns 0 when no key shows the symbol. If "~" were still on the layout, it
  // would be typed the ordinary way and the test would say nothing about loans.
  ASSERT_EQ(XKeysymToKeycode(probe, XK_asciitilde), 0);

  make_state({.remap_hold = std::chrono::seconds(60)});
  key_press(*state, "~");
  auto events = recorder->take(2);
  ASSERT_EQ(keys_of(events), "down:asciitilde up:asciitilde") << testing::describe(events);
  EXPECT_EQ(events[0].text, "~");
  const KeyCode tilde = static_cast<KeyCode>(events[0].detail);
  EXPECT_NE(tilde, grave);
  const auto shown = mapping_of(probe, tilde);
  // Every filled entry must be the lent character, so that it reads the same whatever modifiers
  // are down. The separate check for empty is needed because all_of is true for an empty range.
  EXPECT_TRUE(!shown.empty() && std::all_of(shown.begin(), shown.end(), [](KeySym s) {
    return s == XK_asciitilde;
  })) << "lent while clients may still read it";

  // The same character again uses the same loan; another one gets a keycode of its own.
  key_press(*state, "~");
  key_press(*state, "`");
  events = recorder->take(4);
  ASSERT_EQ(keys_of(events), "down:asciitilde up:asciitilde down:grave up:grave")
      << testing::describe(events);
  // Events 0 and 1 are the press and release of "~", events 2 and 3 those of "`".
  EXPECT_EQ(events[1].detail, tilde);
  const KeyCode backtick = static_cast<KeyCode>(events[2].detail);
  EXPECT_NE(backtick, tilde);
  EXPECT_FALSE(any_key_down());

  // When the injector goes, every lent keycode is given back at once.
  state.reset();
  // The hold was set to 60 seconds, so a mapping that is empty this early was cleared by the
  // injector's end and not by the loan running out.
  EXPECT_TRUE(mapping_of(probe, tilde).empty());
  EXPECT_TRUE(mapping_of(probe, backtick).empty());
  EXPECT_TRUE(mapping_of(probe, grave).empty()) << "the layout itself is left alone";

  // And otherwise shortly after its last use.
  make_state({.remap_hold = std::chrono::milliseconds(100)});
  key_press(*state, "~");
  events = recorder->take(2);
  ASSERT_EQ(events.size(), 2u) << testing::describe(events);
  const KeyCode lent = static_cast<KeyCode>(events[0].detail);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Polls because the loan ends on its own some time after the 100 ms hold. The loop stops as soon
  // as the keycode is empty; the ten seconds only limit how long a failing run takes.
  while (!mapping_of(probe, lent).empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(mapping_of(probe, lent).empty()) << "the lent keycode was not given back";
}

// Remote control: keys by their physical position, held as long as the partner holds them.
TEST_F(X11Input, KeysByCodeArriveAsChords) {
  struct Case {
    std::vector<std::pair<const char*, bool>> presses;
    const char* expected;
  };
  for (const Case& c : {
           Case{{{"ControlLeft", true},
                 {"ShiftLeft", true},
                 {"KeyT", true},
                 {"KeyT", false},
                 {"ShiftLeft", false},
                 {"ControlLeft", false}},
                "down:Control_L down:Shift_L down:T up:T up:Shift_L up:Control_L"},
           Case{{{"AltLeft", true}, {"Tab", true}, {"Tab", false}, {"AltLeft", false}},
                "down:Alt_L down:Tab up:Tab up:Alt_L"},
           Case{{{"ControlLeft", true}, {"KeyC", true}, {"KeyC", false}, {"ControlLeft", false}},
                "down:Control_L down:c up:c up:Control_L"},
       }) {
    for (const auto& [code, down] : c.presses) state->press_key(code, down);
    // Each press or release by code yields exactly one event, with no modifiers added, unlike
    // key_press. The held keys alone decide the symbol: KeyT under ShiftLeft arrives as T, KeyC
    // under ControlLeft as c.
    const auto events = recorder->take(c.presses.size());
    EXPECT_EQ(keys_of(events), c.expected) << testing::describe(events);
    EXPECT_FALSE(any_key_down());
  }
}

TEST_F(X11Input, TheCodeTableReachesFunctionKeypadAndMediaKeys) {
  struct Case {
    const char* code;
    const char* keysym;
  };
  // The second column holds X's own keysym names, hence Prior and Next for the page keys. Numpad7
  // gives KP_Home because Num Lock is off; with it on, the same key would give KP_7.
  for (const Case& c : {Case{"KeyA", "a"},
                        Case{"Digit1", "1"},
                        Case{"Backquote", "grave"},
                        Case{"F1", "F1"},
                        Case{"F5", "F5"},
                        Case{"F12", "F12"},
                        Case{"Home", "Home"},
                        Case{"End", "End"},
                        Case{"PageUp", "Prior"},
                        Case{"PageDown", "Next"},
                        Case{"Insert", "Insert"},
                        Case{"Delete", "Delete"},
                        Case{"ArrowLeft", "Left"},
                        Case{"Numpad7", "KP_Home"},
                        Case{"NumpadEnter", "KP_Enter"},
                        Case{"NumpadAdd", "KP_Add"},
                        Case{"MetaLeft", "Super_L"},
                        Case{"ContextMenu", "Menu"},
                        Case{"Escape", "Escape"},
                        Case{"Space", "space"},
                        Case{"AudioVolumeUp", "XF86AudioRaiseVolume"},
                        Case{"AudioVolumeMute", "XF86AudioMute"},
                        Case{"MediaPlayPause", "XF86AudioPlay"}}) {
    state->press_key(c.code, true);
    state->press_key(c.code, false);
    const auto events = recorder->take(2);
    EXPECT_EQ(keys_of(events), std::string("down:") + c.keysym + " up:" + c.keysym)
        << c.code << ": " << testing::describe(events);
  }
  // Unknown codes, and releases of keys that were never pressed, send nothing.
  for (const char* code : {"NoSuchKey", "keya", "", "KeyA "}) state->press_key(code, true);
  // A release without a matching press is dropped, so InputState has to keep track of which keys
  // it holds.
  state->press_key("KeyB", false);
  state->press_key("KeyZ", true);  // a marker: the first event must be its own
  state->press_key("KeyZ", false);
  EXPECT_EQ(keys_of(recorder->take(2)), "down:z up:z");
}

TEST_F(X11Input, TextIsTypedByWhatItIsEvenWhereTheLayoutLacksIt) {
  // Loans that outlast a slow reader on a loaded machine: this test is about which
  // symbols arrive, the loans' length is tested above.
  make_state({.remap_hold = std::chrono::seconds(60)});
  state->type_text(U"a\u00e9\u00df\u20ac\u4e2dZ");
  // Five characters take a press and a release each, and "Z" takes four events with its Shift: 5 *
  // 2 + 4 = 14.
  const auto events = recorder->take(14);
  std::vector<KeySym> typed;
  for (const InputEvent& e : events) {
    // Drops releases and modifier presses, so one keysym per typed character is left, in typing
    // order.
    if (e.kind == InputEvent::KeyDown && !IsModifierKey(e.keysym)) typed.push_back(e.keysym);
  }
  // Characters without a named keysym use X's Unicode rule, 0x1000000 plus the code point: 0x4e2d
  // becomes 0x1004e2d.
  EXPECT_EQ(typed, (std::vector<KeySym>{XK_a, XK_eacute, XK_ssharp, XK_EuroSign, 0x1004e2d, XK_Z}))
      << testing::describe(events);
  EXPECT_FALSE(any_key_down());
}

TEST_F(X11Input, ReleaseInputLetsGoOfEveryKeyAndButton) {
  state->move(400, 300);
  state->press_key("ControlLeft", true);
  state->press_key("AltRight", true);
  state->press_key("KeyQ", true);
  state->press_button(input::Button::Left, true);
  state->press_button(input::Button::Back, true);
  state->release_all();
  // Three keys and two buttons are held, so five presses and the five releases from release_all
  // make ten events. Fewer would mean that something stayed down.
  const auto events = recorder->take(10);
  EXPECT_EQ(events.size(), 10u) << testing::describe(events);
  EXPECT_FALSE(any_key_down()) << testing::describe(events);
  Window root = 0, child = 0;
  int x = 0, y = 0, wx = 0, wy = 0;
  unsigned mask = 0;
  XQueryPointer(probe, DefaultRootWindow(probe), &root, &child, &x, &y, &wx, &wy, &mask);
  // The core state mask has bits for buttons 1 to 5 only, so the side button cannot be seen here;
  // its release is covered by the event count above. AltRight is covered by any_key_down.
  EXPECT_EQ(mask & (Button1Mask | Button2Mask | Button3Mask | ControlMask | ShiftMask), 0u);
}

TEST_F(X11Input, WheelNotchesAndSideButtonsAreButtonsFourToNine) {
  state->scroll(-1, 2);  // two notches down, one to the left
  state->scroll(1, -1);
  state->press_button(input::Button::Back, true);
  state->press_button(input::Button::Back, false);
  state->press_button(input::Button::Forward, true);
  state->press_button(input::Button::Forward, false);
  const auto events = recorder->take(14);
  // Each notch is a press and a release of one button: 5 is down, 4 up, 6 left, 7 right. Within
  // one scroll call the vertical notches come before the horizontal ones. Five notches and two
  // side buttons make seven clicks, 14 events.
  EXPECT_EQ(keys_of(events),
            "button:5 button:5 button:5 button:5 button:6 button:6 button:4 button:4 button:7 button:7 "
            "button:8 button:8 button:9 button:9");
  state->scroll(0, 1000000);  // bounded: a flood is cut short
  // Asks for two events more than the limit allows, so that one notch too many would show in the
  // size.
  const auto flood = recorder->take(2 * input::kMaxWheelNotches + 2, std::chrono::seconds(5));
  EXPECT_EQ(flood.size(), 2u * input::kMaxWheelNotches);
}

TEST_F(X11Input, ABurstKeepsEveryClickAndKeyInOrderAndEndsWhereTheLastMoveWent) {
  // 1,000 commands: mostly moves, with clicks and key strokes among them.
  std::string expected;
  std::size_t count = 0;
  int last_x = 0, last_y = 0;
  for (int i = 0; i < 1000; ++i) {
    if (i % 10 == 3) {
      const auto button = i % 20 == 3 ? input::Button::Left : input::Button::Right;
      state->click_button(button);
      expected += button == input::Button::Left ? "button:1 button:1 " : "button:3 button:3 ";
      count += 2;
    } else if (i % 10 == 7) {
      // The letter moves on every ten commands and wraps after z: i = 17 gives 17 / 10 = 1, so b
      // and "KeyB"; i = 267 gives 26 % 26 = 0, so a again.
      const char letter = static_cast<char>('a' + (i / 10) % 26);
      const std::string code = std::string("Key") + static_cast<char>(letter - 'a' + 'A');
      state->press_key(code, true);
      state->press_key(code, false);
      expected += std::string("down:") + letter + " up:" + letter + " ";
      count += 2;
    } else {
      // The last command, i = 999, is a move: 999 * 37 % 2560 = 1123 and 999 * 53 % 1440 = 1107.
      // That is where the pointer must end; how many of the moves before it reach the server is
      // left open.
      last_x = (i * 37) % 2560;
      last_y = (i * 53) % 1440;
      state->move(last_x, last_y);
    }
  }
  const auto events = recorder->take(count, std::chrono::seconds(30));
  // keys_of puts spaces only between events, while the loop adds one after each, so the last one
  // has to go.
  expected.pop_back();
  EXPECT_EQ(keys_of(events), expected);
  state->wait_idle();
  EXPECT_EQ(pointer(), std::make_pair(last_x, last_y));
  EXPECT_FALSE(any_key_down());
}

TEST_F(X11Input, TheStopShortcutIsSeenWhateverTheLockKeys) {
  // The callback captures these three by reference. They are declared before watch, so they are
  // destroyed after it and outlive the watcher.
  std::mutex mutex;
  std::condition_variable changed;
  int presses = 0;
  auto watch = x11::watch_stop_shortcut(xvfb->display_name().c_str(), [&] {
    {
      std::lock_guard lock(mutex);
      ++presses;
    }
    changed.notify_all();
  });
  ASSERT_TRUE(watch) << watch.error().message;
  const auto chord = [&] {
    // KeyS goes last: the shortcut depends on the modifiers that are already down when S is
    // pressed.
    for (const char* code : {"ControlLeft", "AltLeft", "ShiftLeft", "KeyS"}) state->press_key(code, true);
    state->release_all();
    state->wait_idle();
  };
  const auto wait_for = [&](int count) {
    std::unique_lock lock(mutex);
    // presses only grows, so callers pass the running total. The predicate also covers a press
    // that was counted before the wait began, and wake-ups without cause; after five seconds the
    // result is false.
    return changed.wait_for(lock, std::chrono::seconds(5), [&] { return presses >= count; });
  };
  chord();
  EXPECT_TRUE(wait_for(1));
  // Caps Lock adds LockMask to the state of every key event, and an X key grab matches its
  // modifiers exactly, so the locked state has to be covered separately from the plain one.
  XkbLockModifiers(probe, XkbUseCoreKbd, LockMask, LockMask);
  XSync(probe, False);
  chord();
  EXPECT_TRUE(wait_for(2)) << "with Caps Lock on";
  XkbLockModifiers(probe, XkbUseCoreKbd, LockMask, 0);
  XSync(probe, False);
  // Not the shortcut: S with two of the three modifiers.
  for (const char* code : {"ControlLeft", "ShiftLeft", "KeyS"}) state->press_key(code, true);
  state->release_all();
  state->wait_idle();
  // No event announces that nothing happened, so a wrong callback gets a little time to arrive.
  // The count must still be 2, from the two real chords, and is read under the lock because a late
  // callback could be writing it.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(presses, 2);
  }
  // A second watcher on the same display cannot have the combination too.
  EXPECT_FALSE(x11::watch_stop_shortcut(xvfb->display_name().c_str(), [] {}));
}

TEST(X11InputWithoutDisplay, CreatingTheInjectorFailsWithAReason) {
  // Uses TEST without the fixture, as no server is needed. A display that cannot be opened must
  // come back as an error value with a message, the one SetUp prints when its own injector fails.
  const auto injector = x11::create_injector("/nonexistent/orvanta:0");
  ASSERT_FALSE(injector);
  EXPECT_FALSE(injector.error().message.empty());
}

}  // namespace
}  // namespace orvanta
