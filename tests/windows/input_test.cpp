// SendInput injection read back by a window of the test's own: the pointer lands
// where asked, clicks and keys arrive as down/up pairs, characters type as what
// they are.
#include <gtest/gtest.h>

#include <windows.h>

#include <memory>
#include <string>

#include "input/input_state.h"
#include "platform/windows/windows.input.h"
#include "platform/windows/windows.keys.h"
#include "support/witness.h"

namespace orvanta {
namespace {

using testing::Received;

class WindowsInput : public ::testing::Test {
 protected:
  void SetUp() override {
    auto created = windows::create_injector();
    ASSERT_TRUE(created) << created.error().message;
    state = std::make_unique<InputState>(std::move(*created));
    ASSERT_TRUE(witness.ready());
    // Start from the middle, away from every position a test asks for.
    mouse_move(*state, 700, 500);
    witness.settle();
  }

  static int count(const std::vector<Received>& events, Received::Kind kind, int value) {
    int n = 0;
    for (const Received& e : events) n += e.kind == kind && e.value == value;
    return n;
  }

  // Waits for one release of `value` (a button or a virtual key) and checks that
  // one press came before it.
  void expect_one_stroke(Received::Kind down, Received::Kind up, int value, const char* name) {
    ASSERT_TRUE(witness.pump_until([&](const std::vector<Received>& events) {
      return count(events, up, value) == 1;
    })) << name;
    EXPECT_EQ(count(witness.received(), down, value), 1) << name;
  }

  std::unique_ptr<InputState> state;
  testing::Witness witness;
};

TEST_F(WindowsInput, MovesLandOnThePixelAskedFor) {
  const int w = GetSystemMetrics(SM_CXSCREEN), h = GetSystemMetrics(SM_CYSCREEN);
  // (0, 0) is checked through GetCursorPos only: Wine does not pass a move to
  // exactly (0, 0) on to the X pointer (the x_pointer test covers the X side).
  const POINT targets[] = {{0, 0}, {1, 1}, {100, 200}, {w / 2, h / 3}, {w - 1, h - 1}};
  for (const POINT& target : targets) {
    mouse_move(*state, target.x, target.y);
    POINT now{-1, -1};
    witness.pump_until([&](const std::vector<Received>&) {
      GetCursorPos(&now);
      return now.x == target.x && now.y == target.y;
    });
    EXPECT_EQ(now.x, target.x) << "to (" << target.x << ", " << target.y << ")";
    EXPECT_EQ(now.y, target.y) << "to (" << target.x << ", " << target.y << ")";
  }
}

TEST_F(WindowsInput, OffScreenPositionsStayOnTheDesktop) {
  mouse_move(*state, -5, 100000);
  POINT now{};
  witness.pump_until([&](const std::vector<Received>&) {
    GetCursorPos(&now);
    return now.x == 0;
  });
  EXPECT_EQ(now.x, 0);
  EXPECT_EQ(now.y, GetSystemMetrics(SM_CYVIRTUALSCREEN) - 1);
}

TEST_F(WindowsInput, ClicksPressAndReleaseAtThePointer) {
  mouse_move(*state, 321, 234);
  witness.settle();
  struct Case {
    const char* name;
    int button;
  };
  for (const Case& c : {Case{"left", 1}, Case{"middle", 2}, Case{"right", 3}}) {
    witness.clear();
    mouse_click(*state, c.name);
    ASSERT_NO_FATAL_FAILURE(expect_one_stroke(Received::ButtonDown, Received::ButtonUp, c.button, c.name));
    for (const Received& e : witness.received()) {
      if (e.kind == Received::ButtonDown || e.kind == Received::ButtonUp) {
        EXPECT_EQ(e.at.x, 321) << c.name;
        EXPECT_EQ(e.at.y, 234) << c.name;
      }
    }
  }
}

TEST_F(WindowsInput, UnknownButtonNamesClickNothing) {
  for (const char* name : {"Left", "LEFT", "back", ""}) mouse_click(*state, name);
  witness.pump_until([](const std::vector<Received>&) { return false; }, std::chrono::milliseconds(500));
  for (const Received& e : witness.received()) EXPECT_NE(e.kind, Received::ButtonDown);
}

TEST_F(WindowsInput, NamedKeysPressAndRelease) {
  struct Case {
    const char* name;
    int vk;
  };
  for (const Case& c : {Case{"Enter", VK_RETURN}, Case{"Escape", VK_ESCAPE}, Case{"ArrowLeft", VK_LEFT},
                        Case{"Shift", VK_SHIFT}, Case{" ", VK_SPACE}, Case{"Backspace", VK_BACK}}) {
    witness.clear();
    key_press(*state, c.name);
    ASSERT_NO_FATAL_FAILURE(expect_one_stroke(Received::KeyDown, Received::KeyUp, c.vk, c.name));
  }
  EXPECT_EQ(GetAsyncKeyState(VK_SHIFT) & 0x8000, 0) << "Shift was left down";
}

TEST_F(WindowsInput, CharactersTypeWhatTheyAre) {
  // Letters, a character that needs Shift on the layout, digits and punctuation.
  for (const std::string text : {"a", "Z", "7", "?", "@", "~"}) {
    witness.clear();
    key_press(*state, text);
    ASSERT_TRUE(witness.pump_until([&](const std::vector<Received>&) { return witness.text() == text; }))
        << "typed \"" << text << "\", got \"" << witness.text() << "\"";
  }
  EXPECT_EQ(GetAsyncKeyState(VK_SHIFT) & 0x8000, 0) << "Shift was left down";
}

TEST_F(WindowsInput, OtherKeyNamesTypeNothing) {
  for (const char* name : {"Delete", "F1", "\xC3\xA9", "", "enter"}) key_press(*state, name);
  witness.pump_until([](const std::vector<Received>&) { return false; }, std::chrono::milliseconds(500));
  EXPECT_TRUE(witness.received().empty());
}

TEST_F(WindowsInput, WheelNotchesScrollTheWayAsked) {
  struct Case {
    std::int32_t dx, dy;
    Received::Kind kind;
    int total;  // sum of the deltas received
    int events;
  };
  for (const Case& c :
       {Case{0, -1, Received::Wheel, WHEEL_DELTA, 1}, Case{0, 3, Received::Wheel, -3 * WHEEL_DELTA, 3},
        Case{2, 0, Received::HorizontalWheel, 2 * WHEEL_DELTA, 2},
        Case{-1, 0, Received::HorizontalWheel, -WHEEL_DELTA, 1}}) {
    witness.clear();
    ASSERT_TRUE(windows::scroll(c.dx, c.dy));
    int total = 0, events = 0;
    witness.pump_until([&](const std::vector<Received>& got) {
      total = events = 0;
      for (const Received& e : got) {
        if (e.kind == c.kind) total += e.value, ++events;
      }
      return events == c.events;
    });
    EXPECT_EQ(events, c.events) << "scroll(" << c.dx << ", " << c.dy << ")";
    EXPECT_EQ(total, c.total) << "scroll(" << c.dx << ", " << c.dy << ")";
  }
}

TEST_F(WindowsInput, TextTypesAsWhatItIs) {
  // ASCII, accents, a character no US key has, and one beyond the BMP (a surrogate pair).
  const std::u32string text = U"Az9 ?\u00e9\u20ac\u00df\U0001F600";
  const std::string utf8 = "Az9 ?\xC3\xA9\xE2\x82\xAC\xC3\x9F\xF0\x9F\x98\x80";
  ASSERT_TRUE(windows::type_text(text));
  EXPECT_TRUE(witness.pump_until([&](const std::vector<Received>&) { return witness.text() == utf8; }))
      << "got \"" << witness.text() << "\"";
  EXPECT_EQ(GetAsyncKeyState(VK_SHIFT) & 0x8000, 0) << "Shift was left down";
}

// Keys by position (UI Events codes) as their scan codes: on the US layout each
// arrives as the virtual key printed on it.
TEST_F(WindowsInput, KeysByPositionArriveAsTheirVirtualKeys) {
  struct Case {
    const char* code;
    int vk;
  };
  for (const Case& c :
       {Case{"KeyC", 'C'}, Case{"Digit3", '3'}, Case{"ControlLeft", VK_CONTROL}, Case{"ShiftRight", VK_SHIFT},
        Case{"AltLeft", VK_MENU}, Case{"ArrowLeft", VK_LEFT}, Case{"F5", VK_F5}, Case{"Slash", VK_OEM_2},
        Case{"Escape", VK_ESCAPE}, Case{"Delete", VK_DELETE}, Case{"NumpadEnter", VK_RETURN}}) {
    const auto key = windows::key_location(c.code);
    ASSERT_TRUE(key) << c.code;
    witness.clear();
    INPUT events[2] = {windows::key_input(*key, true), windows::key_input(*key, false)};
    ASSERT_EQ(SendInput(2, events, sizeof(INPUT)), 2u) << c.code;
    EXPECT_TRUE(witness.pump_until([&](const std::vector<Received>& got) {
      return count(got, Received::KeyUp, c.vk) == 1;
    })) << c.code
        << " did not arrive as virtual key " << c.vk;
    EXPECT_EQ(count(witness.received(), Received::KeyDown, c.vk), 1) << c.code;
  }
  for (const char* unknown : {"", "keyc", "KeyÄ", "Fn", "F25"})
    EXPECT_FALSE(windows::key_location(unknown)) << unknown;
}

}  // namespace
}  // namespace orvanta
