#pragma once
// The window shell: a Qt WebEngine application that shows the embedded front end in
// one frameless window and carries the command bridge. The process entry (app/)
// assembles it with a Builder and runs it; nothing here knows the commands.
#include <QImage>

#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "shell/builder_base.h"
#include "shell/context.h"

class QApplication;

namespace orvanta::shell {

class MainWindow;

// Handed to the setup hook once the windows exist.
class App : public WindowsByLabel<MainWindow> {
 public:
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
};

class Builder : public BuilderBase {
 public:
  // Registers the asset scheme (it must exist before the application object) and
  // creates the application object. The program takes no command-line arguments:
  // only argv[0] reaches Qt and Chromium.
  explicit Builder(const char* program);
  ~Builder();
  Builder(const Builder&) = delete;
  Builder& operator=(const Builder&) = delete;

  // Creates the windows, loads the entry page, runs the setup hook, shows the
  // windows and runs the event loop. Returns the exit status once the last window
  // has closed and the profile has been written out; fatal errors end the process.
  int run(const Context& context);

 private:
  int argc_ = 1;
  char* argv_[2] = {nullptr, nullptr};
  std::unique_ptr<QApplication> app_;
};

// Ends the process at once with a non-zero status and `message` as one line on
// standard error.
[[noreturn]] void fatal(std::string_view message);

}  // namespace orvanta::shell
