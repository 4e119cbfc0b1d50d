#pragma once
// A desktop notification on Windows: a notification-area icon of the window's own
// with a balloon, which Windows 10 and later show as a toast in the corner and keep
// in the notification centre. The icon goes once the notice is dismissed, clicked
// or timed out, and with the window; a click brings the window to the front.
#include <windows.h>

#include <string>
#include <string_view>

#include "base/result.h"

namespace orvanta::shell::webview2 {

class Notice {
 public:
  // `callback` is the message the system sends `owner` about the notice; the
  // owner's window procedure hands it to handle().
  Notice(HWND owner, UINT callback) : owner_(owner), callback_(callback) {}
  ~Notice() { remove(); }
  Notice(const Notice&) = delete;
  Notice& operator=(const Notice&) = delete;

  // Shows `title` and `body` (UTF-8; cut with an ellipsis where the system's
  // limits end), replacing a notice still shown.
  Result<void> show(std::string_view title, std::string_view body, HICON icon);
  // Takes the icon away, if one is shown.
  void remove();
  // The callback message's lParam: a click brings the owner to the front; the
  // notice's end removes the icon.
  void handle(LPARAM lparam);
  bool shown() const { return shown_; }

 private:
  HWND owner_;
  UINT callback_;
  bool shown_ = false;
};

// Copies `text` into `out` of `capacity` UTF-16 units with its terminator, cut
// with an ellipsis when it does not fit and never in the middle of a surrogate pair.
void copy_clipped(std::wstring_view text, wchar_t* out, std::size_t capacity);

}  // namespace orvanta::shell::webview2
