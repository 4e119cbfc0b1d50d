// Capture + JPEG + Base64 per frame through the Windows adapters, against a plain
// JPEG encode of the same picture (the part of a frame that is not capture).
// Shows a busy picture (a noise pattern over the whole primary display) first.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "capture/frame_encoder.h"
#include "platform/windows/windows.capture.h"
#include "platform/windows/windows.jpeg.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kFrames = 15;

std::vector<std::uint32_t> g_pattern;
int g_width = 0, g_height = 0;

LRESULT CALLBACK paint(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message != WM_PAINT) return DefWindowProcW(hwnd, message, wparam, lparam);
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hwnd, &ps);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = g_width;
  info.bmiHeader.biHeight = -g_height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  StretchDIBits(dc, 0, 0, g_width, g_height, 0, 0, g_width, g_height, g_pattern.data(), &info, DIB_RGB_COLORS,
                SRCCOPY);
  EndPaint(hwnd, &ps);
  return 0;
}

void pump(int milliseconds) {
  const auto end = Clock::now() + std::chrono::milliseconds(milliseconds);
  MSG message;
  while (Clock::now() < end) {
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    Sleep(10);
  }
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main() {
  g_width = GetSystemMetrics(SM_CXSCREEN);
  g_height = GetSystemMetrics(SM_CYSCREEN);
  // Desktop-like content: flat areas, gradients and text-sized noise.
  g_pattern.resize(static_cast<std::size_t>(g_width) * g_height);
  std::uint32_t seed = 12345;
  for (int y = 0; y < g_height; ++y) {
    for (int x = 0; x < g_width; ++x) {
      seed = seed * 1664525u + 1013904223u;
      const bool noisy = ((x / 64) + (y / 48)) % 3 == 0;
      const std::uint32_t r = noisy ? (seed >> 24) : (x * 255 / g_width);
      const std::uint32_t g = noisy ? (seed >> 16) & 0xff : (y * 255 / g_height);
      const std::uint32_t b = noisy ? (seed >> 8) & 0xff : 128;
      g_pattern[static_cast<std::size_t>(y) * g_width + x] = (r << 16) | (g << 8) | b;
    }
  }
  WNDCLASSW wc{};
  wc.lpfnWndProc = paint;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"OrvantaBench";
  RegisterClassW(&wc);
  HWND hwnd = CreateWindowExW(WS_EX_TOPMOST, wc.lpszClassName, L"bench", WS_POPUP | WS_VISIBLE, 0, 0, g_width,
                              g_height, nullptr, nullptr, wc.hInstance, nullptr);
  pump(1000);

  auto source = orvanta::windows::create_display_source();
  const auto displays = source->enumerate();
  auto encoder = orvanta::windows::make_jpeg_encoder();
  if (!hwnd || displays.empty() || !encoder) {
    std::puts("capture bench: no display or no encoder");
    return 1;
  }
  const auto& display = displays.front();

  std::vector<double> frame_ms, capture_ms, encode_ms;
  std::size_t jpeg_bytes = 0;
  std::vector<std::uint8_t> copy;
  for (int i = 0; i < kFrames + 1; ++i) {
    const auto t0 = Clock::now();
    const auto picture = source->capture(display);
    const auto t1 = Clock::now();
    if (!picture) continue;
    const auto jpeg = encoder->encode(*picture);
    const std::string text = orvanta::capture::base64_encode(jpeg);
    const auto t2 = Clock::now();
    if (i == 0) continue;  // the first frame opens the capture path
    jpeg_bytes = jpeg.size();
    frame_ms.push_back(std::chrono::duration<double, std::milli>(t2 - t0).count());
    capture_ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    if (i == 1) copy.assign(picture->pixels, picture->pixels + picture->stride * picture->height);
  }
  if (frame_ms.empty() || copy.empty()) {
    std::puts("capture bench: every capture failed");
    return 1;
  }
  const orvanta::capture::Picture same{copy.data(), display.width, display.height,
                                       static_cast<std::size_t>(display.width) * 4,
                                       orvanta::capture::PixelLayout::BGRX};
  for (int i = 0; i < kFrames; ++i) {
    const auto t0 = Clock::now();
    const auto jpeg = encoder->encode(same);
    const auto t1 = Clock::now();
    if (!jpeg.empty()) encode_ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  const double frame = median(frame_ms), plain = median(encode_ms);
  std::printf("Windows capture under this system (%dx%d, %d frames, medians)\n", display.width,
              display.height, kFrames);
  std::printf("  capture + JPEG + Base64 per frame: %8.1f ms  (capture alone %.1f ms; JPEG %zu bytes)\n",
              frame, median(capture_ms), jpeg_bytes);
  std::printf("  plain JPEG encode, same picture:   %8.1f ms\n", plain);
  std::printf("  ratio frame / plain encode:        %8.2f\n", plain > 0 ? frame / plain : 0.0);
  DestroyWindow(hwnd);
  return 0;
}
