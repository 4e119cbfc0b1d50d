#pragma once
// What the Qt shell and the WebView2 shell share: the hook that runs once the
// windows exist, the emitter of native events, the window lookup and the parts a
// builder keeps until it runs. Each shell supplies its own App, EventSink, window
// type and Builder, and implements EventEmitter's two calls over its event sink.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "bridge/reply.h"

namespace orvanta::shell {

class App;
class EventSink;

// Runs once the windows exist; an error ends the process.
using SetupHook = std::function<Result<void>(App&)>;

// Emits native events to every page, from any thread.
class EventEmitter {
 public:
  // One frame_captured event whose payload is `text` as a JSON string. False when
  // the event was refused: the shell is closing, or frames arrive faster than the
  // page takes them (the frame is then dropped).
  bool emit_frame(std::string text) const;
  // One event with a null payload; false once the shell is closing.
  bool emit_event(std::string_view name) const;

 private:
  friend class BuilderBase;
  std::shared_ptr<EventSink> sink_;
};

// The application's windows by label, as the setup hook sees them.
template <typename Window>
class WindowsByLabel {
 public:
  // The window with that label, or nullptr.
  Window* window(std::string_view label) const {
    const auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second;
  }

 protected:
  std::map<std::string, Window*, std::less<>> windows_;
};

// The command handler, setup hook and event sink a builder holds until it runs.
class BuilderBase {
 public:
  void set_command_handler(bridge::CommandHandler handler) { handler_ = std::move(handler); }
  void set_setup_hook(SetupHook hook) { setup_ = std::move(hook); }
  EventEmitter emitter() const {
    EventEmitter e;
    e.sink_ = sink_;
    return e;
  }

 protected:
  bridge::CommandHandler handler_;
  SetupHook setup_;
  std::shared_ptr<EventSink> sink_;
};

}  // namespace orvanta::shell
