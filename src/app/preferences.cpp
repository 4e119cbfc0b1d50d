#include "app/preferences.h"

#include <cstdio>
#include <fstream>
#include <sstream>

namespace orvanta::app {
namespace {

constexpr std::string_view kHardwareAcceleration = "hardware-acceleration";
constexpr std::string_view kGpuOffSwitches =
    "--disable-gpu --disable-gpu-compositing --disable-gpu-rasterization";
// A session's page gathers about a megabyte a minute of garbage in its collected heaps
// (script and DOM), left by video, connection and text updates, and V8 lets it reach
// several megabytes before a full collection. With V8's memory-saving growth (what
// Chrome uses on low-memory devices) one comes after about two; the page's scripts are
// light, so the extra collections cost little.
constexpr std::string_view kMemorySavingSwitch = "--js-flags=--optimize-for-size";

std::string_view trim(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

std::string preferences_file(std::string_view profile_dir) {
  std::string path(profile_dir);
  if (!path.empty() && path.back() != '/') path += '/';
  return path + "preferences.conf";
}

Preferences parse_preferences(std::string_view text) {
  Preferences preferences;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::string_view line = trim(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    const auto equals = line.find('=');
    if (line.empty() || line.front() == '#' || equals == std::string_view::npos) continue;
    const std::string_view key = trim(line.substr(0, equals));
    const std::string_view value = trim(line.substr(equals + 1));
    if (key == kHardwareAcceleration) {
      if (value == "on") preferences.hardware_acceleration = true;
      if (value == "off") preferences.hardware_acceleration = false;
    }
  }
  return preferences;
}

std::string format_preferences(const Preferences& preferences) {
  std::string text = "# Written by Orvanta; changed from its settings view.\n";
  text +=
      std::string(kHardwareAcceleration) + " = " + (preferences.hardware_acceleration ? "on" : "off") + "\n";
  return text;
}

Preferences load_preferences(const std::string& path) {
  std::ifstream in(path);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  return parse_preferences(text.str());
}

Result<void> save_preferences(const std::string& path, const Preferences& preferences) {
  const std::string temporary = path + ".new";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) return Error{"cannot write " + temporary};
    out << format_preferences(preferences);
    out.flush();
    if (!out) {
      std::remove(temporary.c_str());
      return Error{"cannot write " + temporary};
    }
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    std::remove(temporary.c_str());
    return Error{"cannot replace " + path};
  }
  return {};
}

std::string chromium_flags(std::string_view inherited, const Preferences& preferences) {
  std::string flags(trim(inherited));
  const auto add = [&flags](std::string_view switches) {
    if (!flags.empty()) flags += ' ';
    flags += switches;
  };
  // V8 takes one --js-flags; a user's own keeps its place.
  if (flags.find("--js-flags") == std::string::npos) add(kMemorySavingSwitch);
  if (!preferences.hardware_acceleration) add(kGpuOffSwitches);
  return flags;
}

}  // namespace orvanta::app
