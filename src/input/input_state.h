#pragma once
// The one input-injection handle of the process. Commands hand their injections
// to a thread of its own, which owns the injector: a busy window never holds the
// pointer back. Pointer moves waiting in the queue are merged (the newest
// position wins); buttons, keys and text keep their order, and a move queued
// after a button stays after it.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <variant>

#include "base/result.h"
#include "input/input_injector.h"

namespace orvanta {

class InputState {
 public:
  // nullptr: every injection is dropped.
  explicit InputState(std::unique_ptr<input::InputInjector> injector);
  // Releases whatever is still held, then ends the input thread.
  ~InputState();
  InputState(const InputState&) = delete;
  InputState& operator=(const InputState&) = delete;

  void move(std::int32_t x, std::int32_t y);
  void press_button(input::Button button, bool down);
  void click_button(input::Button button);
  void scroll(std::int32_t dx, std::int32_t dy);
  void press_key(std::string code, bool down);
  void click_key(input::Key key);
  void type_text(std::u32string text);
  void release_all();

  // The primary display's area, asked after every injection queued before.
  Result<input::Area> primary_area();
  // Returns once every injection queued before has been handed to the system.
  void wait_idle();

 private:
  struct Move {
    std::int32_t x, y;
  };
  struct PressButton {
    input::Button button;
    bool down;
  };
  struct ClickButton {
    input::Button button;
  };
  struct Scroll {
    std::int32_t dx, dy;
  };
  struct PressKey {
    std::string code;
    bool down;
  };
  struct ClickKey {
    input::Key key;
  };
  struct TypeText {
    std::u32string text;
  };
  struct ReleaseAll {};
  struct Call {
    std::function<void(input::InputInjector*)> run;
  };
  using Action =
      std::variant<Move, PressButton, ClickButton, Scroll, PressKey, ClickKey, TypeText, ReleaseAll, Call>;

  void enqueue(Action action);
  void run();
  void apply(Action& action);

  std::unique_ptr<input::InputInjector> injector_;  // used on the input thread only
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Action> queue_;
  bool stopping_ = false;
  std::thread thread_;
};

// The three commands of the original bridge. Names go through the tables of
// key_tables.h; a name that is not there injects nothing.
void mouse_move(InputState& state, std::int32_t x, std::int32_t y);
void mouse_click(InputState& state, std::string_view button);
void key_press(InputState& state, std::string_view key);

}  // namespace orvanta
