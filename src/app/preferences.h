#pragma once
// Choices the user makes inside the application that the native side must know
// before the web engine starts, kept in a small file in the profile folder (so
// that each profile, e.g. the second window of a two-instance demo, has its own).
// Qt-free.
//
// The file holds "key = value" lines, written by the application only:
//   hardware-acceleration = off
#include <string>
#include <string_view>

#include "base/result.h"

namespace orvanta::app {

struct Preferences {
  bool hardware_acceleration = true;

  bool operator==(const Preferences&) const = default;
};

// The preferences file of a profile folder.
std::string preferences_file(std::string_view profile_dir);

// Reads the file's text. Unknown keys, and values it cannot read, keep their
// defaults: a damaged file must never keep the application from starting.
Preferences parse_preferences(std::string_view text);
std::string format_preferences(const Preferences& preferences);

// Reads `path`; a missing or unreadable file gives the defaults.
Preferences load_preferences(const std::string& path);
// Writes `path` whole (a temporary file renamed over it), so that a crash never
// leaves half a file.
Result<void> save_preferences(const std::string& path, const Preferences& preferences);

// The Chromium switches for the web engine: `inherited` (what the user already
// put into QTWEBENGINE_CHROMIUM_FLAGS), V8's memory-saving heap growth unless the user
// set V8's flags, and, with hardware acceleration off, the switches that turn off GPU
// rasterisation and compositing.
std::string chromium_flags(std::string_view inherited, const Preferences& preferences);

}  // namespace orvanta::app
