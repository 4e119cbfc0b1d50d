#include "support/witness.h"

#include <windowsx.h>

#include <thread>

#include "base/windows_text.h"

namespace orvanta::testing {
namespace {

void pump_once() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

// Pointer button messages: the button (1 left, 2 middle, 3 right) and which way it went.
struct ButtonMessage {
  UINT message;
  Received::Kind kind;
  int button;
};
constexpr ButtonMessage kButtonMessages[] = {
    {WM_LBUTTONDOWN, Received::ButtonDown, 1}, {WM_LBUTTONUP, Received::ButtonUp, 1},
    {WM_MBUTTONDOWN, Received::ButtonDown, 2}, {WM_MBUTTONUP, Received::ButtonUp, 2},
    {WM_RBUTTONDOWN, Received::ButtonDown, 3}, {WM_RBUTTONUP, Received::ButtonUp, 3},
};

}  // namespace

ScreenCover::ScreenCover(const wchar_t* class_name, WNDPROC procedure, void* owner) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = procedure;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.lpszClassName = class_name;
  RegisterClassExW(&wc);
  hwnd_ =
      CreateWindowExW(WS_EX_TOPMOST, class_name, class_name, WS_POPUP, 0, 0, GetSystemMetrics(SM_CXSCREEN),
                      GetSystemMetrics(SM_CYSCREEN), nullptr, nullptr, GetModuleHandleW(nullptr), owner);
  if (!hwnd_) return;
  ShowWindow(hwnd_, SW_SHOW);
  UpdateWindow(hwnd_);
  SetForegroundWindow(hwnd_);
  SetFocus(hwnd_);
}

ScreenCover::~ScreenCover() {
  if (hwnd_) DestroyWindow(hwnd_);
  pump_once();
}

Witness::Witness() : cover_(L"OrvantaWitness", &Witness::procedure, this) {
  settle(std::chrono::milliseconds(500));
}

LRESULT CALLBACK Witness::procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    SetWindowLongPtrW(hwnd, GWLP_USERDATA,
                      reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams));
  }
  auto* self = reinterpret_cast<Witness*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (!self) return DefWindowProcW(hwnd, message, wparam, lparam);
  POINT at{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
  auto pointer = [&](Received::Kind kind, int value) {
    POINT screen = at;
    ClientToScreen(hwnd, &screen);
    self->received_.push_back({kind, value, screen});
  };
  for (const ButtonMessage& button : kButtonMessages) {
    if (message != button.message) continue;
    pointer(button.kind, button.button);
    return 0;
  }
  switch (message) {
    case WM_MOUSEMOVE:
      pointer(Received::Move, 0);
      return 0;
    case WM_XBUTTONDOWN:
    case WM_XBUTTONUP:
      pointer(message == WM_XBUTTONDOWN ? Received::ButtonDown : Received::ButtonUp,
              GET_XBUTTON_WPARAM(wparam) == XBUTTON1 ? 4 : 5);
      return TRUE;
    case WM_MOUSEWHEEL:
      self->received_.push_back({Received::Wheel, GET_WHEEL_DELTA_WPARAM(wparam), at});
      return 0;
    case WM_MOUSEHWHEEL:
      self->received_.push_back({Received::HorizontalWheel, GET_WHEEL_DELTA_WPARAM(wparam), at});
      return 0;
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
      self->received_.push_back({Received::KeyDown, static_cast<int>(wparam), {}});
      return 0;
    case WM_KEYUP:
    case WM_SYSKEYUP:
      self->received_.push_back({Received::KeyUp, static_cast<int>(wparam), {}});
      return 0;
    case WM_CHAR:
    case WM_SYSCHAR:
      self->received_.push_back({Received::Char, static_cast<int>(wparam), {}});
      return 0;
    default:
      return DefWindowProcW(hwnd, message, wparam, lparam);
  }
}

bool Witness::pump_until(const std::function<bool(const std::vector<Received>&)>& done,
                         std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    pump_once();
    if (done(received_)) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
  }
}

void Witness::settle(std::chrono::milliseconds time) {
  pump_until([](const std::vector<Received>&) { return false; }, time);
  received_.clear();
}

std::string Witness::text() const {
  std::wstring units;
  for (const Received& r : received_) {
    if (r.kind == Received::Char) units += static_cast<wchar_t>(r.value);
  }
  return narrow(units);
}

QuadrantWindow::QuadrantWindow() : cover_(L"OrvantaQuadrants", &QuadrantWindow::procedure, this) {
  show_for(std::chrono::milliseconds(500));
}

void QuadrantWindow::show_for(std::chrono::milliseconds time) {
  const auto deadline = std::chrono::steady_clock::now() + time;
  while (std::chrono::steady_clock::now() < deadline) {
    pump_once();
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
  }
}

LRESULT CALLBACK QuadrantWindow::procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message != WM_PAINT) return DefWindowProcW(hwnd, message, wparam, lparam);
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(hwnd, &paint);
  RECT client;
  GetClientRect(hwnd, &client);
  const int w = client.right / 2, h = client.bottom / 2;
  const RECT parts[4] = {
      {0, 0, w, h}, {w, 0, client.right, h}, {0, h, w, client.bottom}, {w, h, client.right, client.bottom}};
  for (int i = 0; i < 4; ++i) {
    HBRUSH brush = CreateSolidBrush(RGB(kQuadrants[i].r, kQuadrants[i].g, kQuadrants[i].b));
    FillRect(dc, &parts[i], brush);
    DeleteObject(brush);
  }
  EndPaint(hwnd, &paint);
  return 0;
}

}  // namespace orvanta::testing
