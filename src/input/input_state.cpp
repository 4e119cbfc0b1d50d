#include "input/input_state.h"

#include <future>
#include <type_traits>
#include <utility>

#include "base/overloaded.h"
#include "input/key_tables.h"

namespace orvanta {

InputState::InputState(std::unique_ptr<input::InputInjector> injector)
    : injector_(std::move(injector)), thread_([this] { run(); }) {}

InputState::~InputState() {
  enqueue(ReleaseAll{});
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void InputState::enqueue(Action action) {
  {
    std::lock_guard lock(mutex_);
    // A move that nothing has overtaken yet is worthless once a newer one comes.
    if (std::holds_alternative<Move>(action) && !queue_.empty() &&
        std::holds_alternative<Move>(queue_.back())) {
      queue_.back() = std::move(action);
      return;
    }
    queue_.push_back(std::move(action));
  }
  wake_.notify_all();
}

void InputState::run() {
  std::deque<Action> batch;
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping, and everything is done
      batch.swap(queue_);
    }
    for (Action& action : batch) apply(action);
    batch.clear();
    if (injector_) injector_->flush();
  }
}

void InputState::apply(Action& action) {
  input::InputInjector* injector = injector_.get();
  if (auto* call = std::get_if<Call>(&action)) {
    if (injector) injector->settle();
    call->run(injector);
    return;
  }
  if (!injector) return;
  std::visit(Overloaded{
                 [&](const Move& a) { injector->move_pointer(a.x, a.y); },
                 [&](const PressButton& a) { injector->press_button(a.button, a.down); },
                 [&](const ClickButton& a) {
                   injector->press_button(a.button, true);
                   injector->press_button(a.button, false);
                 },
                 [&](const Scroll& a) { injector->scroll(a.dx, a.dy); },
                 [&](const PressKey& a) { injector->press_key(a.code, a.down); },
                 [&](const ClickKey& a) { injector->click_key(a.key); },
                 [&](const TypeText& a) {
                   for (const char32_t c : a.text) injector->type_character(c);
                 },
                 [&](const ReleaseAll&) { injector->release_all(); },
                 [&](const Call&) {},
             },
             action);
}

void InputState::move(std::int32_t x, std::int32_t y) {
  enqueue(Move{x, y});
}
void InputState::press_button(input::Button button, bool down) {
  enqueue(PressButton{button, down});
}
void InputState::click_button(input::Button button) {
  enqueue(ClickButton{button});
}
void InputState::scroll(std::int32_t dx, std::int32_t dy) {
  enqueue(Scroll{dx, dy});
}
void InputState::press_key(std::string code, bool down) {
  enqueue(PressKey{std::move(code), down});
}
void InputState::click_key(input::Key key) {
  enqueue(ClickKey{key});
}
void InputState::type_text(std::u32string text) {
  enqueue(TypeText{std::move(text)});
}
void InputState::release_all() {
  enqueue(ReleaseAll{});
}

Result<input::Area> InputState::primary_area() {
  auto promise = std::make_shared<std::promise<Result<input::Area>>>();
  auto answer = promise->get_future();
  enqueue(Call{[promise](input::InputInjector* injector) {
    promise->set_value(injector ? injector->primary_area()
                                : Result<input::Area>(Error{"no input injection"}));
  }});
  return answer.get();
}

void InputState::wait_idle() {
  auto promise = std::make_shared<std::promise<void>>();
  auto done = promise->get_future();
  enqueue(Call{[promise](input::InputInjector*) { promise->set_value(); }});
  done.wait();
}

void mouse_move(InputState& state, std::int32_t x, std::int32_t y) {
  state.move(x, y);
}

void mouse_click(InputState& state, std::string_view button) {
  if (const auto which = input::button_from_name(button)) state.click_button(*which);
}

void key_press(InputState& state, std::string_view key) {
  const auto stroke = input::key_from_name(key);
  if (!stroke) return;
  std::visit(Overloaded{
                 [&](input::Key named) { state.click_key(named); },
                 [&](input::Character character) {
                   state.type_text(std::u32string(1, static_cast<unsigned char>(character.value)));
                 },
             },
             *stroke);
}

}  // namespace orvanta
