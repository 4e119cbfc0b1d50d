#pragma once
// What both runners start from, whatever the window shell: the product's identity,
// its main window, and the run-time settings of this start.
#include <string>

#include "app/settings.h"
#include "shell/context.h"

namespace orvanta::app {

inline constexpr const char* kMainWindow = "main";

shell::Identity identity();
shell::WindowConfig main_window();

// The run-time settings from the settings files, the environment and the command
// line, in that order. --help and --version are answered here, and a setting that
// cannot be used ends the process with status 2, as command-line tools do.
RuntimeSettings runtime_settings(int argc, char** argv);

}  // namespace orvanta::app
