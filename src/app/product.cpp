#include "app/product.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string_view>
#include <vector>

namespace orvanta::app {
namespace {

const char* env(const char* name) {
  return std::getenv(name);
}

[[noreturn]] void usage_error(const std::string& message) {
  std::fprintf(stderr, "orvanta: %s\nTry 'orvanta --help'.\n", message.c_str());
  std::fflush(stderr);
  std::_Exit(2);
}

}  // namespace

shell::Identity identity() {
  return {"Orvanta", "0.1.0", "com.velmor.orvanta"};
}

shell::WindowConfig main_window() {
  shell::WindowConfig window;
  window.label = kMainWindow;
  window.title = "Orvanta";
  window.width = 960;
  window.height = 640;
  window.min_width = 920;
  window.min_height = 550;
  return window;
}

RuntimeSettings runtime_settings(int argc, char** argv) {
  std::vector<std::string_view> args(argv + std::min(argc, 1), argv + argc);
  const CommandLine line = parse_command_line(args);
  if (!line.error.empty()) usage_error(line.error);
  if (line.action == CommandLine::Action::Help) {
    std::fputs(help_text("orvanta").c_str(), stdout);
    std::exit(0);
  }
  if (line.action == CommandLine::Action::Version) {
    const auto id = identity();
    std::fputs(version_text(id.product_name, id.version).c_str(), stdout);
    std::exit(0);
  }
  RuntimeSettings settings;
  for (const std::string& file : settings_files(env)) {
    std::ifstream in(file);
    if (!in) continue;  // a missing file is no error
    std::ostringstream text;
    text << in.rdbuf();
    if (auto error = apply_settings_file(text.str(), file, settings)) usage_error(*error);
  }
  apply_environment(env, settings);
  apply_overrides(line.settings, settings);
  if (auto error = validate(settings)) usage_error(*error);
  return settings;
}

}  // namespace orvanta::app
