#pragma once
// The window shell: a Qt WebEngine application that shows the embedded front end in
// one frameless window and carries the command bridge. The process entry (app/)
// assembles it with a Builder and runs it; nothing here knows the commands.
#include <QImage>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "bridge/reply.h"
#include "shell/context.h"

class QApplication;

namespace orvanta::shell {

class MainWindow;
class EventSink;

// Handed to the setup hook once the windows exist.
class App {
 public:
  // The window with that label, or nullptr.
  MainWindow* window(std::string_view label) const;
  // Sets a window's icon from RGBA pixels; false when the image is unusable.
  static bool set_icon(MainWindow& window, const QImage& rgba);
  // The window takes every key of the keyboard (true), system shortcuts included,
  // or lets it go (false); fails when the window system refuses.
  static Result<void> grab_keyboard(MainWindow& window, bool grab);
  // Asks the window manager to draw the person's eye to the window (the urgency hint
  // on X11) and shows a desktop notification with that title and body. Does nothing
  // to the window while it is active and not minimised.
  static Result<void> request_attention(MainWindow& window, const std::string& title,
                                        const std::string& body);

 private:
  friend class Builder;
  std::map<std::string, MainWindow*, std::less<>> windows_;
};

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
  friend class Builder;
  std::shared_ptr<EventSink> sink_;
};

class Builder {
 public:
  // Registers the asset scheme (it must exist before the application object) and
  // creates the application object. The program takes no command-line arguments:
  // only argv[0] reaches Qt and Chromium.
  explicit Builder(const char* program);
  ~Builder();
  Builder(const Builder&) = delete;
  Builder& operator=(const Builder&) = delete;

  void set_command_handler(bridge::CommandHandler handler);
  void set_setup_hook(SetupHook hook);
  EventEmitter emitter() const;

  // Creates the windows, loads the entry page, runs the setup hook, shows the
  // windows and runs the event loop. Returns the exit status once the last window
  // has closed and the profile has been written out; fatal errors end the process.
  int run(const Context& context);

 private:
  int argc_ = 1;
  char* argv_[2] = {nullptr, nullptr};
  std::unique_ptr<QApplication> app_;
  bridge::CommandHandler handler_;
  SetupHook setup_;
  std::shared_ptr<EventSink> sink_;
};

// Ends the process at once with a non-zero status and `message` as one line on
// standard error.
[[noreturn]] void fatal(std::string_view message);

}  // namespace orvanta::shell
