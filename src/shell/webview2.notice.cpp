#include "shell/webview2.notice.h"

#include <shellapi.h>

#include <algorithm>

#include "base/windows_text.h"

namespace orvanta::shell::webview2 {
namespace {

constexpr UINT kIconId = 1;

NOTIFYICONDATAW icon_data(HWND owner) {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof(data);
  data.hWnd = owner;
  data.uID = kIconId;
  return data;
}

}  // namespace

void copy_clipped(std::wstring_view text, wchar_t* out, std::size_t capacity) {
  if (capacity == 0) return;
  std::size_t length = text.size();
  bool clipped = false;
  if (length >= capacity) {
    length = capacity >= 2 ? capacity - 2 : 0;  // room for the ellipsis and the terminator
    clipped = true;
  }
  if (length > 0 && IS_HIGH_SURROGATE(text[length - 1])) --length;
  std::copy_n(text.data(), length, out);
  if (clipped && capacity >= 2) out[length++] = L'\u2026';
  out[length] = L'\0';
}

Result<void> Notice::show(std::string_view title, std::string_view body, HICON icon) {
  NOTIFYICONDATAW data = icon_data(owner_);
  data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_INFO | NIF_SHOWTIP;
  data.uCallbackMessage = callback_;
  data.hIcon = icon;
  data.dwInfoFlags = NIIF_INFO;
  copy_clipped(L"Orvanta", data.szTip, std::size(data.szTip));
  copy_clipped(widen(title), data.szInfoTitle, std::size(data.szInfoTitle));
  copy_clipped(widen(body), data.szInfo, std::size(data.szInfo));
  if (shown_ && Shell_NotifyIconW(NIM_MODIFY, &data)) return {};
  // A shell that restarted since lost the icon: it is added again.
  shown_ = false;
  if (!Shell_NotifyIconW(NIM_ADD, &data)) return Error{"the notification area is not available"};
  shown_ = true;
  // Version 4 reports the balloon's click and end with the icon's id.
  data.uVersion = NOTIFYICON_VERSION_4;
  Shell_NotifyIconW(NIM_SETVERSION, &data);
  return {};
}

void Notice::remove() {
  if (!shown_) return;
  shown_ = false;
  NOTIFYICONDATAW data = icon_data(owner_);
  Shell_NotifyIconW(NIM_DELETE, &data);
}

void Notice::handle(LPARAM lparam) {
  switch (LOWORD(lparam)) {
    case NIN_BALLOONUSERCLICK:
    case NIN_SELECT:
    case NIN_KEYSELECT:
    case WM_LBUTTONUP:
      if (IsIconic(owner_)) ShowWindow(owner_, SW_RESTORE);
      SetForegroundWindow(owner_);
      remove();
      break;
    case NIN_BALLOONTIMEOUT:
    case NIN_BALLOONHIDE:
      remove();
      break;
    default:
      break;
  }
}

}  // namespace orvanta::shell::webview2
