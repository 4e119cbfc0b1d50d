// The clipboard's text on Win32, checked against what other programs see: Windows
// line breaks and UTF-16 on the clipboard, UTF-8 with LF for the page, and a change
// made by another process reaches the watcher. Started with --write-clipboard, this
// program is that other process.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>

#include "shell/clipboard.h"

namespace orvanta {
namespace {

constexpr wchar_t kOtherProgramsText[] = L"Grüße\r\naus einem anderen Programm";

// A window of the test's own, for writing the clipboard as another program would.
HWND helper_window() {
  static const HWND window = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                             GetModuleHandleW(nullptr), nullptr);
  return window;
}

bool open_clipboard(HWND window) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (OpenClipboard(window)) return true;
    Sleep(20);
  }
  return false;
}

// Replaces the clipboard with one item of `format` ("" for an empty clipboard).
bool put_raw(UINT format, const void* data, std::size_t size) {
  if (!open_clipboard(helper_window())) return false;
  bool done = EmptyClipboard() != 0;
  if (done && format != 0) {
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, size);
    if (void* target = memory ? GlobalLock(memory) : nullptr) {
      std::memcpy(target, data, size);
      GlobalUnlock(memory);
    }
    done = memory && SetClipboardData(format, memory);
    if (!done && memory) GlobalFree(memory);
  }
  CloseClipboard();
  return done;
}

// CF_UNICODETEXT as it stands on the clipboard, as another program reads it.
std::wstring raw_text() {
  if (!open_clipboard(helper_window())) return L"<cannot open the clipboard>";
  std::wstring text = L"<no text>";
  if (const HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
    if (const auto* chars = static_cast<const wchar_t*>(GlobalLock(data))) {
      text = chars;
      GlobalUnlock(data);
    }
  }
  CloseClipboard();
  return text;
}

// Handles this thread's messages until `done` holds or the time is up.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    if (done()) return true;
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::milliseconds(0)) return false;
    MsgWaitForMultipleObjects(
        0, nullptr, FALSE,
        static_cast<DWORD>(std::chrono::duration_cast<std::chrono::milliseconds>(left).count()), QS_ALLINPUT);
  }
}

// This program again, as the other process that writes kOtherProgramsText; its exit status.
DWORD run_other_program() {
  wchar_t path[MAX_PATH];
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring command = L"\"" + std::wstring(path) + L"\" --write-clipboard";
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(path, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
    return 1000;
  DWORD status = 1001;
  if (WaitForSingleObject(process.hProcess, 30000) == WAIT_OBJECT_0)
    GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return status;
}

TEST(WindowsClipboard, TextRoundTripsWithWindowsLineBreaks) {
  struct Case {
    std::string written;
    std::wstring on_clipboard;  // what other Windows programs read
    std::string read_back;
  };
  const Case cases[] = {
      {"é ß € 中\nzweite Zeile", L"é ß € 中\r\nzweite Zeile", "é ß € 中\nzweite Zeile"},
      {"\nlines\n\nend\n", L"\r\nlines\r\n\r\nend\r\n", "\nlines\n\nend\n"},
      {"already\r\nWindows", L"already\r\nWindows", "already\nWindows"},
      {"emoji 😀 and a lone\rreturn", L"emoji 😀 and a lone\rreturn", "emoji 😀 and a lone\rreturn"},
      {"", L"", ""},
  };
  for (const Case& c : cases) {
    const auto written = shell::set_clipboard_text(c.written);
    ASSERT_TRUE(written) << written.error().message;
    EXPECT_EQ(raw_text(), c.on_clipboard) << c.written;
    const auto read = shell::clipboard_text();
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(*read, c.read_back);
  }

  // A text the clipboard cannot carry is refused and the clipboard keeps what it held.
  ASSERT_TRUE(shell::set_clipboard_text("kept"));
  const auto refused = shell::set_clipboard_text(std::string("before\0after", 12));
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message.find("NUL"), std::string::npos) << refused.error().message;
  EXPECT_EQ(raw_text(), L"kept");
}

TEST(WindowsClipboard, ClipboardWithoutTextReadsEmpty) {
  ASSERT_TRUE(shell::set_clipboard_text("something"));
  ASSERT_TRUE(put_raw(0, nullptr, 0));  // emptied by another program
  auto read = shell::clipboard_text();
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(*read, "");

  const UINT custom = RegisterClipboardFormatW(L"Orvanta.Test.Binary");
  ASSERT_NE(custom, 0u);
  const unsigned char bytes[] = {0x00, 0x01, 0xfe, 0xff};
  ASSERT_TRUE(put_raw(custom, bytes, sizeof(bytes)));
  read = shell::clipboard_text();
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(*read, "");
}

TEST(WindowsClipboard, ChangeByAnotherProgramIsSeen) {
  static int changes = 0;
  ASSERT_TRUE(shell::watch_clipboard([] { ++changes; }));

  // Its own writes count too; let them (and any echo) arrive before counting afresh.
  ASSERT_TRUE(shell::set_clipboard_text("written here"));
  EXPECT_TRUE(pump_until([] { return changes > 0; }, std::chrono::seconds(10)));
  pump_until([] { return false; }, std::chrono::milliseconds(500));
  changes = 0;

  ASSERT_EQ(run_other_program(), 0u);
  EXPECT_TRUE(pump_until([] { return changes > 0; }, std::chrono::seconds(10)))
      << "no change notification for the other program's write";
  const auto read = shell::clipboard_text();
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(*read, "Grüße\naus einem anderen Programm");
}

// The other process: replaces the clipboard with kOtherProgramsText and ends.
int write_as_other_program() {
  const std::size_t size = sizeof(kOtherProgramsText);
  return put_raw(CF_UNICODETEXT, kOtherProgramsText, size) ? 0 : 2;
}

}  // namespace
}  // namespace orvanta

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--write-clipboard") return orvanta::write_as_other_program();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
