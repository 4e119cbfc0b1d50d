#pragma once
// The application runner: assembles the native host and hands control to the
// shell's event loop. It never returns; the process ends when the window closes.

namespace orvanta::app {

// `argv` holds the options of settings.h; --help and --version answer and exit.
[[noreturn]] void run(int argc, char** argv);

}  // namespace orvanta::app
