// The input tables and operations, without a window system: a recording
// injector stands in for the platform.
#include <gtest/gtest.h>

#include <memory>
#include <string>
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
}

// Records what the operations ask of the platform.
class RecordingInjector final : public InputInjector {
 public:
  explicit RecordingInjector(std::vector<std::string>& log, bool succeed) : log_(log), succeed_(succeed) {}
  bool move_pointer(std::int32_t x, std::int32_t y) override {
    log_.push_back("move " + std::to_string(x) + "," + std::to_string(y));
    return succeed_;
  }
  bool click_button(Button button) override {
    log_.push_back("button " + std::to_string(static_cast<int>(button)));
    return succeed_;
  }
  bool click_key(Key key) override {
    log_.push_back("key " + std::to_string(static_cast<int>(key)));
    return succeed_;
  }
  bool type_character(char character) override {
    log_.push_back(std::string("char ") + character);
    return succeed_;
  }

 private:
  std::vector<std::string>& log_;
  bool succeed_;
};

TEST(InputOperations, PassPositionsUnscaledAndNamesThroughTheTables) {
  for (const bool succeed : {true, false}) {  // a failing platform changes nothing for the caller
    std::vector<std::string> log;
    InputState state(std::make_unique<RecordingInjector>(log, succeed));
    mouse_move(state, 1920, 1080);
    mouse_move(state, -5, 2147483647);
    mouse_click(state, "right");
    mouse_click(state, "Right");
    mouse_click(state, "");
    key_press(state, "Enter");
    key_press(state, "A");
    key_press(state, " ");
    key_press(state, "Delete");
    key_press(state, "\xc3\xa9");
    EXPECT_EQ(log, (std::vector<std::string>{"move 1920,1080", "move -5,2147483647",
                                             "button " + std::to_string(static_cast<int>(Button::Right)),
                                             "key " + std::to_string(static_cast<int>(Key::Enter)), "char A",
                                             "key " + std::to_string(static_cast<int>(Key::Space))}));
  }
}

TEST(InputOperations, HoldTheMutexForEachInjection) {
  struct LockChecking final : InputInjector {
    explicit LockChecking(std::mutex*& mutex) : mutex_(mutex) {}
    bool held() {
      const bool free = mutex_->try_lock();
      if (free) mutex_->unlock();
      ++calls;
      return !free;
    }
    bool move_pointer(std::int32_t, std::int32_t) override { return all_held &= held(); }
    bool click_button(Button) override { return all_held &= held(); }
    bool click_key(Key) override { return all_held &= held(); }
    bool type_character(char) override { return all_held &= held(); }
    std::mutex*& mutex_;
    bool all_held = true;
    int calls = 0;
  };
  std::mutex* mutex = nullptr;
  auto injector = std::make_unique<LockChecking>(mutex);
  LockChecking* checker = injector.get();
  InputState state(std::move(injector));
  mutex = &state.mutex;
  mouse_move(state, 1, 2);
  mouse_click(state, "left");
  key_press(state, "Tab");
  key_press(state, "x");
  EXPECT_EQ(checker->calls, 4);
  EXPECT_TRUE(checker->all_held);
  EXPECT_TRUE(state.mutex.try_lock()) << "the mutex is left locked";
  state.mutex.unlock();
}

TEST(InputOperations, WithoutAnInjectorOrWithTheNullOneNothingHappens) {
  InputState empty(nullptr);
  mouse_move(empty, 1, 1);
  mouse_click(empty, "left");
  key_press(empty, "a");
  InputState null(make_null_injector());
  mouse_move(null, 1, 1);
  mouse_click(null, "left");
  key_press(null, "a");
  EXPECT_TRUE(null.injector->move_pointer(5, 5));
}

}  // namespace
}  // namespace orvanta::input
