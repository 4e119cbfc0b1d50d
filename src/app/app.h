#pragma once
// The application runner: assembles the native host and hands control to the
// shell's event loop. It never returns; the process ends when the window closes.

namespace orvanta::app {

[[noreturn]] void run(const char* program);

}  // namespace orvanta::app
