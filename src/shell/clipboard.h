#pragma once
// The system clipboard's text, for the commands that share it with a partner. The
// clipboard belongs to the main thread, where every command runs: call these there,
// once the shell's Builder exists, and let the shell's message loop deliver changes.
#include <functional>
#include <string>

#include "base/result.h"

namespace orvanta::shell {

// The clipboard's text as UTF-8; empty when it holds no text.
Result<std::string> clipboard_text();
// Replaces the clipboard's content with `text` (UTF-8).
Result<void> set_clipboard_text(const std::string& text);
// Calls `changed` on the main thread after each change of the clipboard's content,
// whichever program made it, this one included.
Result<void> watch_clipboard(std::function<void()> changed);

}  // namespace orvanta::shell
