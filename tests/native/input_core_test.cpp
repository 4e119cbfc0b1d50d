// The input tables, the operations and the input thread's queue, without a window
// system: a recording injector stands in for the platform.
#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "input/input_state.h"
#include "input/key_tables.h"
#include "input/null_injector.h"

namespace orvanta::input {
namespace {

struct NamedKeyCase {
  std::string name;
  Key key;
};

class NamedKeys : public ::testing::TestWithParam<NamedKeyCase> {};

TEST_P(NamedKeys, MapToTheirKey) {
  const auto stroke = key_from_name(GetParam().name);
  ASSERT_TRUE(stroke.has_value());
  ASSERT_TRUE(std::holds_alternative<Key>(*stroke));
  EXPECT_EQ(std::get<Key>(*stroke), GetParam().key);
}

INSTANTIATE_TEST_SUITE_P(
    Table, NamedKeys,
    ::testing::Values(NamedKeyCase{"Enter", Key::Enter}, NamedKeyCase{"Backspace", Key::Backspace},
                      NamedKeyCase{"Tab", Key::Tab}, NamedKeyCase{"Escape", Key::Escape},
                      NamedKeyCase{"Shift", Key::Shift}, NamedKeyCase{"Control", Key::Control},
                      NamedKeyCase{"Alt", Key::Alt}, NamedKeyCase{"Meta", Key::Meta},
                      NamedKeyCase{"ArrowUp", Key::ArrowUp}, NamedKeyCase{"ArrowDown", Key::ArrowDown},
                      NamedKeyCase{"ArrowLeft", Key::ArrowLeft}, NamedKeyCase{"ArrowRight", Key::ArrowRight},
                      NamedKeyCase{" ", Key::Space}),
    [](const auto& info) { return info.param.name == " " ? std::string("Space") : info.param.name; });

TEST(KeyTable, OneAsciiByteIsACharacterKey) {
  for (const std::string name : {"a", "A", "?", "0", "~", "\t", "\n"}) {
    const auto stroke = key_from_name(name);
    ASSERT_TRUE(stroke.has_value()) << name;
    ASSERT_TRUE(std::holds_alternative<Character>(*stroke)) << name;
    EXPECT_EQ(std::get<Character>(*stroke).value, name[0]);
  }
}

TEST(KeyTable, EverythingElseIsNothing) {
  for (const std::string name : {"",
                                 "enter",
                                 "ENTER",
                                 "shift",
                                 "arrowup",
                                 "Enter ",
                                 " Enter",
                                 "  ",
                                 "Delete",
                                 "Home",
                                 "End",
                                 "PageUp",
                                 "PageDown",
                                 "Insert",
                                 "CapsLock",
                                 "F1",
                                 "F12",
                                 "ContextMenu",
                                 "\xc3\xa9" /* é */,
                                 "\xe2\x82\xac" /* € */,
                                 "\xc3",
                                 "ab"}) {
    EXPECT_FALSE(key_from_name(name).has_value()) << '"' << name << '"';
  }
}

TEST(ButtonTable, ExactAndCaseSensitive) {
  EXPECT_EQ(button_from_name("left"), Button::Left);
  EXPECT_EQ(button_from_name("middle"), Button::Middle);
  EXPECT_EQ(button_from_name("right"), Button::Right);
  for (const std::string name : {"LEFT", "Right", "back", "forward", "", "left ", "1"}) {
    EXPECT_FALSE(button_from_name(name).has_value()) << name;
  }
  // Buttons held down and let go again add the two side buttons.
  EXPECT_EQ(held_button_from_name("left"), Button::Left);
  EXPECT_EQ(held_button_from_name("back"), Button::Back);
  EXPECT_EQ(held_button_from_name("forward"), Button::Forward);
  for (const std::string name : {"Back", "FORWARD", "", "4", "wheel"}) {
    EXPECT_FALSE(held_button_from_name(name).has_value()) << name;
  }
}

// Records what reaches the platform, in order. While `hold` is set the input
// thread waits inside its first injection, so that the test can queue behind it.
class RecordingInjector final : public InputInjector {
 public:
  struct Log {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> lines;
    bool hold = false;
    bool blocked = false;
    std::vector<std::string> take() {
      std::lock_guard lock(mutex);
      return std::exchange(lines, {});
    }
    void release() {
      {
        std::lock_guard lock(mutex);
        hold = false;
      }
      changed.notify_all();
    }
    void wait_blocked() {
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return blocked; });
    }
  };
  explicit RecordingInjector(Log& log) : log_(log) {}

  void move_pointer(std::int32_t x, std::int32_t y) override {
    add("move " + std::to_string(x) + "," + std::to_string(y));
  }
  void press_button(Button button, bool down) override {
    add((down ? "down " : "up ") + std::to_string(static_cast<int>(button)));
  }
  void scroll(std::int32_t dx, std::int32_t dy) override {
    add("scroll " + std::to_string(dx) + "," + std::to_string(dy));
  }
  void press_key(std::string_view code, bool down) override {
    add((down ? "key-down " : "key-up ") + std::string(code));
  }
  void click_key(Key key) override { add("key " + std::to_string(static_cast<int>(key))); }
  void type_character(char32_t c) override { add("char " + std::to_string(static_cast<unsigned>(c))); }
  void release_all() override { add("release"); }
  Result<Area> primary_area() override { return Area{0, 0, 2560, 1440}; }
  void flush() override { add("flush"); }
  void settle() override {}

 private:
  void add(std::string line) {
    std::unique_lock lock(log_.mutex);
    log_.lines.push_back(std::move(line));
    if (log_.hold) {
      log_.blocked = true;
      log_.changed.notify_all();
      log_.changed.wait(lock, [&] { return !log_.hold; });
    }
  }
  Log& log_;
};

TEST(InputOperations, PassPositionsUnscaledAndNamesThroughTheTables) {
  RecordingInjector::Log log;
  InputState state(std::make_unique<RecordingInjector>(log));
  mouse_move(state, 1920, 1080);
  state.wait_idle();
  mouse_move(state, -5, 2147483647);
  state.wait_idle();
  mouse_click(state, "right");
  mouse_click(state, "Right");
  mouse_click(state, "");
  key_press(state, "Enter");
  key_press(state, "A");
  key_press(state, " ");
  key_press(state, "Delete");
  key_press(state, "\xc3\xa9");
  state.wait_idle();
  std::vector<std::string> seen;
  for (auto& line : log.take()) {
    if (line != "flush") seen.push_back(line);
  }
  const std::string right = std::to_string(static_cast<int>(Button::Right));
  EXPECT_EQ(seen,
            (std::vector<std::string>{"move 1920,1080", "move -5,2147483647", "down " + right, "up " + right,
                                      "key " + std::to_string(static_cast<int>(Key::Enter)), "char 65",
                                      "key " + std::to_string(static_cast<int>(Key::Space))}));
}

TEST(InputQueue, MovesMergeWhileWaitingButNeverAcrossButtonsKeysOrText) {
  RecordingInjector::Log log;
  InputState state(std::make_unique<RecordingInjector>(log));
  {
    std::lock_guard lock(log.mutex);
    log.hold = true;
  }
  state.move(1, 1);  // taken at once; the thread then waits inside it
  log.wait_blocked();
  // Queued behind it: runs of moves around buttons, keys and text.
  state.move(2, 2);
  state.move(3, 3);
  state.press_button(Button::Left, true);
  state.move(4, 4);
  state.move(5, 5);
  state.move(6, 6);
  state.press_key("ShiftLeft", true);
  state.type_text(U"\u00e9\u4e2d");
  state.move(7, 7);
  state.scroll(0, -2);
  state.press_key("ShiftLeft", false);
  state.press_button(Button::Left, false);
  state.move(8, 8);
  state.move(9, 9);
  log.release();
  state.wait_idle();
  const auto lines = log.take();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[1], "flush") << "every batch ends in a flush";
  std::vector<std::string> injected;
  for (const auto& line : lines) {
    if (line != "flush") injected.push_back(line);
  }
  EXPECT_EQ(injected, (std::vector<std::string>{"move 1,1", "move 3,3", "down 0", "move 6,6",
                                                "key-down ShiftLeft", "char 233", "char 20013", "move 7,7",
                                                "scroll 0,-2", "key-up ShiftLeft", "up 0", "move 9,9"}));
}

TEST(InputQueue, GoingAwayReleasesWhatIsHeld) {
  RecordingInjector::Log log;
  {
    InputState state(std::make_unique<RecordingInjector>(log));
    state.press_key("ControlLeft", true);
    state.press_button(Button::Right, true);
  }
  const auto lines = log.take();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], "release");
  EXPECT_EQ(lines.back(), "flush");
}

TEST(InputQueue, AnswersQuestionsAfterWhatWasQueuedBefore) {
  RecordingInjector::Log log;
  InputState state(std::make_unique<RecordingInjector>(log));
  state.move(10, 20);
  const auto area = state.primary_area();
  ASSERT_TRUE(area);
  EXPECT_EQ(*area, (Area{0, 0, 2560, 1440}));
  const auto lines = log.take();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "move 10,20");
}

TEST(InputOperations, WithoutAnInjectorOrWithTheNullOneNothingHappens) {
  InputState empty(nullptr);
  mouse_move(empty, 1, 1);
  mouse_click(empty, "left");
  key_press(empty, "a");
  EXPECT_FALSE(empty.primary_area());
  empty.wait_idle();
  InputState null(make_null_injector());
  mouse_move(null, 1, 1);
  mouse_click(null, "left");
  key_press(null, "a");
  null.type_text(U"x");
  EXPECT_FALSE(null.primary_area());
}

}  // namespace
}  // namespace orvanta::input
