// The desktop notification: its texts cut to the system's limits without breaking a
// character, and its icon's life under a window of the test's own: shown, replaced,
// gone when the notice ends, and a click that brings the window back to the front.
#include <gtest/gtest.h>
#include <windows.h>

#include <shellapi.h>

#include <string>

#include "shell/webview2.notice.h"

namespace orvanta::shell::webview2 {
namespace {

std::wstring clipped(std::wstring_view text, std::size_t capacity) {
  std::wstring out(capacity, L'#');
  copy_clipped(text, out.data(), capacity);
  return out.c_str();
}

TEST(NoticeText, CutWithAnEllipsisAndNeverInsideACharacter) {
  EXPECT_EQ(clipped(L"Connection request", 64), L"Connection request");
  EXPECT_EQ(clipped(L"abcd", 5), L"abcd");        // just fits with its terminator
  EXPECT_EQ(clipped(L"abcde", 5), L"abc\u2026");  // one over: cut, the ellipsis shows it
  EXPECT_EQ(clipped(L"", 5), L"");
  // U+1F600 is a surrogate pair: cut before it, not between its halves.
  EXPECT_EQ(clipped(L"ab\U0001F600cd", 5), L"ab\u2026");
  EXPECT_EQ(clipped(L"a\U0001F600cd", 5), L"a\U0001F600\u2026");
}

constexpr UINT kCallback = WM_APP + 7;

class NoticeWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"Orvanta.NoticeTest";
    RegisterClassW(&wc);
    hwnd = CreateWindowExW(0, wc.lpszClassName, L"notice test", WS_OVERLAPPEDWINDOW, 100, 100, 400, 300,
                           nullptr, nullptr, wc.hInstance, nullptr);
    ASSERT_NE(hwnd, nullptr);
    ShowWindow(hwnd, SW_SHOWNORMAL);
  }
  void TearDown() override {
    if (hwnd) DestroyWindow(hwnd);
  }
  HWND hwnd = nullptr;
  HICON icon = LoadIconW(nullptr, IDI_APPLICATION);
};

TEST_F(NoticeWindow, ShownReplacedAndGoneWhenItEnds) {
  Notice notice(hwnd, kCallback);
  const auto shown = notice.show("Connection request", "Partner 123 456 789 wants to connect.", icon);
  ASSERT_TRUE(shown) << shown.error().message;
  EXPECT_TRUE(notice.shown());
  // A second notice replaces the first on the same icon.
  ASSERT_TRUE(notice.show("Control request", std::string(600, 'x'), icon));
  EXPECT_TRUE(notice.shown());

  notice.handle(MAKELPARAM(NIN_BALLOONTIMEOUT, 1));
  EXPECT_FALSE(notice.shown());
  // The icon is really gone: the system no longer knows it.
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof(data);
  data.hWnd = hwnd;
  data.uID = 1;
  EXPECT_FALSE(Shell_NotifyIconW(NIM_DELETE, &data));
}

TEST_F(NoticeWindow, AClickBringsTheMinimisedWindowBack) {
  Notice notice(hwnd, kCallback);
  ASSERT_TRUE(notice.show("Connection request", "Partner 123 456 789 wants to connect.", icon));
  ShowWindow(hwnd, SW_MINIMIZE);
  ASSERT_TRUE(IsIconic(hwnd));
  notice.handle(MAKELPARAM(NIN_BALLOONUSERCLICK, 1));
  EXPECT_FALSE(IsIconic(hwnd));
  EXPECT_FALSE(notice.shown());
}

}  // namespace
}  // namespace orvanta::shell::webview2
