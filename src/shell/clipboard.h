#pragma once
// The system clipboard's text, for the commands that share it with a partner. Qt's
// clipboard belongs to the main thread, where every command runs; call these there,
// once the application object exists.
#include <functional>
#include <string>

namespace orvanta::shell {

// The clipboard's text as UTF-8; empty when it holds no text.
std::string clipboard_text();
// Replaces the clipboard's content with `text` (UTF-8).
void set_clipboard_text(const std::string& text);
// Calls `changed` on the main thread after each change of the clipboard's content,
// whichever program made it, this one included.
void watch_clipboard(std::function<void()> changed);

}  // namespace orvanta::shell
