// The clipboard's text on Win32: CF_UNICODETEXT (the system makes it from the older
// text formats when a program put only those). A hidden message-only window of this
// module owns what it writes and receives the change notifications.
#include <windows.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "shell/clipboard.h"
#include "base/windows_text.h"

namespace orvanta::shell {
namespace {

constexpr wchar_t kClassName[] = L"Orvanta.Clipboard";
// Another program may hold the clipboard open for a moment (a clipboard manager
// copying what was just written, a program rendering its data): try again briefly.
constexpr int kOpenAttempts = 20;
constexpr DWORD kOpenRetryMs = 10;

std::string system_message(DWORD code) {
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message = length ? narrow(std::wstring_view(text, length)) : std::string();
  LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == '.'))
    message.pop_back();
  if (message.empty()) message = "error " + std::to_string(code);
  return message;
}

// `what` with the system's reason for the call that just failed.
Error failure(const std::string& what, DWORD code = GetLastError()) {
  return Error{what + " (" + system_message(code) + ")"};
}

// The module's window, created on first use on the calling (the main) thread.
struct Listener {
  HWND window = nullptr;
  bool listening = false;
  std::vector<std::function<void()>> callbacks;
};

Listener& listener() {
  static Listener instance;
  return instance;
}

LRESULT CALLBACK procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_CLIPBOARDUPDATE) {
    // A copy: a callback may watch again and so add to the list.
    const auto callbacks = listener().callbacks;
    for (const auto& changed : callbacks) changed();
    return 0;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

Result<HWND> own_window() {
  Listener& state = listener();
  if (state.window) return state.window;
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = procedure;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = kClassName;
  if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
    return failure("cannot register the clipboard's window class");
  state.window = CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                 GetModuleHandleW(nullptr), nullptr);
  if (!state.window) return failure("cannot create the clipboard's window");
  return state.window;
}

// The clipboard, open for this module's window while it lives.
class OpenClipboardScope {
 public:
  static Result<OpenClipboardScope> open() {
    const auto window = own_window();
    if (!window) return window.error();
    for (int attempt = 1;; ++attempt) {
      if (OpenClipboard(*window)) return OpenClipboardScope();
      if (attempt == kOpenAttempts) return failure("another program holds the clipboard");
      Sleep(kOpenRetryMs);
    }
  }
  OpenClipboardScope(OpenClipboardScope&& other) noexcept : open_(std::exchange(other.open_, false)) {}
  OpenClipboardScope& operator=(OpenClipboardScope&&) = delete;
  ~OpenClipboardScope() {
    if (open_) CloseClipboard();
  }

 private:
  OpenClipboardScope() = default;
  bool open_ = true;
};

// Windows text breaks lines with CRLF, Linux programs (and the page) with LF.
std::wstring to_lf(std::wstring_view text) {
  std::wstring out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == L'\r' && i + 1 < text.size() && text[i + 1] == L'\n') continue;
    out.push_back(text[i]);
  }
  return out;
}

std::wstring to_crlf(std::wstring_view text) {
  std::wstring out;
  out.reserve(text.size() + text.size() / 16);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == L'\n' && (i == 0 || text[i - 1] != L'\r')) out.push_back(L'\r');
    out.push_back(text[i]);
  }
  return out;
}

Result<std::wstring> utf16(const std::string& text) {
  if (text.empty()) return std::wstring();
  const int size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                       static_cast<int>(text.size()), nullptr, 0);
  if (size <= 0) return Error{"the text is not valid UTF-8"};
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), out.data(),
                      size);
  return out;
}

}  // namespace

Result<std::string> clipboard_text() {
  const auto clipboard = OpenClipboardScope::open();
  if (!clipboard) return Error{"cannot read the clipboard: " + clipboard.error().message};
  if (!IsClipboardFormatAvailable(CF_UNICODETEXT)) return std::string();
  const HANDLE data = GetClipboardData(CF_UNICODETEXT);
  if (!data) return failure("cannot read the clipboard's text");
  const auto* text = static_cast<const wchar_t*>(GlobalLock(data));
  if (!text) return failure("cannot read the clipboard's text");
  // The text ends at its NUL, or where the memory does if a program left that out.
  const std::size_t capacity = GlobalSize(data) / sizeof(wchar_t);
  std::size_t length = 0;
  while (length < capacity && text[length] != L'\0') ++length;
  std::string out = narrow(to_lf(std::wstring_view(text, length)));
  GlobalUnlock(data);
  return out;
}

Result<void> set_clipboard_text(const std::string& text) {
  if (text.find('\0') != std::string::npos)
    return Error{"the text holds a NUL character, which the clipboard cannot carry"};
  const auto wide = utf16(text);
  if (!wide) return wide.error();
  const std::wstring windows_text = to_crlf(*wide);
  const std::size_t bytes = (windows_text.size() + 1) * sizeof(wchar_t);
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes);
  if (!memory) return failure("cannot hold the text for the clipboard");
  void* target = GlobalLock(memory);
  if (!target) {
    const DWORD code = GetLastError();
    GlobalFree(memory);
    return failure("cannot hold the text for the clipboard", code);
  }
  std::memcpy(target, windows_text.c_str(), bytes);
  GlobalUnlock(memory);

  const auto clipboard = OpenClipboardScope::open();
  if (!clipboard) {
    GlobalFree(memory);
    return Error{"cannot write the clipboard: " + clipboard.error().message};
  }
  if (!EmptyClipboard()) {
    const DWORD code = GetLastError();
    GlobalFree(memory);
    return failure("cannot empty the clipboard", code);
  }
  if (!SetClipboardData(CF_UNICODETEXT, memory)) {
    const DWORD code = GetLastError();
    GlobalFree(memory);  // still ours: the system takes it only on success
    return failure("cannot put the text on the clipboard", code);
  }
  return {};
}

Result<void> watch_clipboard(std::function<void()> changed) {
  const auto window = own_window();
  if (!window) return Error{"cannot watch the clipboard: " + window.error().message};
  Listener& state = listener();
  if (!state.listening) {
    if (!AddClipboardFormatListener(*window)) return failure("cannot watch the clipboard");
    state.listening = true;
  }
  state.callbacks.push_back(std::move(changed));
  return {};
}

}  // namespace orvanta::shell
