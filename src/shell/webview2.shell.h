#pragma once
// The window shell on Windows: the embedded front end in one frameless Win32
// window hosting a WebView2, the command bridge over the web view's messages, and
// the page's rules (permissions, downloads, new windows, navigation). The process
// entry (app/) assembles it with a Builder and runs it, as with the Qt shell.
#include <string>
#include <string_view>

#include "base/result.h"
#include "shell/builder_base.h"
#include "shell/context.h"

namespace orvanta::shell {

namespace webview2 {
class Window;
}
using MainWindow = webview2::Window;

// Handed to the setup hook once the windows exist.
class App : public WindowsByLabel<MainWindow> {
 public:
  // Sets a window's icons from the executable's icon group `resource_id`.
  static Result<void> set_icon(MainWindow& window, int resource_id);
  // Flashes the window's taskbar button until the window comes to the front and
  // shows a desktop notification with that title and body. Does nothing while the
  // window is in front and not minimised.
  static Result<void> request_attention(MainWindow& window, const std::string& title,
                                        const std::string& body);

 private:
  friend class Builder;
};

class Builder : public BuilderBase {
 public:
  // Declares the process per-monitor DPI aware (before any window exists) and
  // joins the main thread to a single-threaded COM apartment, as WebView2 needs.
  Builder();
  ~Builder();
  Builder(const Builder&) = delete;
  Builder& operator=(const Builder&) = delete;

  // Checks the WebView2 runtime, makes sure this profile has one instance only,
  // creates the windows, runs the setup hook, loads the entry page and runs the
  // message loop. Returns the exit status once the window has closed; fatal
  // errors end the process. A second start on the same profile brings the first
  // instance's window to the front and returns 0.
  int run(const Context& context);
};

// Ends the process at once with a non-zero status and `message` as one line on
// standard error; a message box shows it too when standard error leads nowhere
// (the program was started from the desktop, not from a console or a script).
[[noreturn]] void fatal(std::string_view message);

}  // namespace orvanta::shell
