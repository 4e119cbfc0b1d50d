// The profile's preferences file and the web-engine switches it leads to.
#include "app/preferences.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace orvanta::app {
namespace {

TEST(PreferencesTest, ReadsTheSwitchAndKeepsTheDefaultForAnythingElse) {
  struct Case {
    const char* text;
    bool accelerated;
  };
  const Case cases[] = {
      {"", true},
      {"hardware-acceleration = off\n", false},
      {"  hardware-acceleration=off\r\n", false},
      {"hardware-acceleration = off\nhardware-acceleration = on\n", true},
      {"# hardware-acceleration = off\n", true},
      {"hardware-acceleration = maybe\n", true},
      {"hardware-acceleration\n", true},
      {"colour = blue\nhardware-acceleration = off", false},
      {"\xff\xfe garbage \x01\n", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_preferences(c.text).hardware_acceleration, c.accelerated) << c.text;
  }
}

TEST(PreferencesTest, WhatIsWrittenReadsBackTheSame) {
  for (const bool on : {true, false}) {
    const Preferences preferences{.hardware_acceleration = on};
    EXPECT_EQ(parse_preferences(format_preferences(preferences)), preferences);
  }
}

TEST(PreferencesTest, SavesWholeFilesAndLoadsThemOrTheDefaults) {
  const auto dir = std::filesystem::temp_directory_path() / ("orvanta-prefs-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string path = preferences_file(dir.string());
  EXPECT_EQ(path, (dir / "preferences.conf").string());

  EXPECT_TRUE(load_preferences(path).hardware_acceleration) << "a missing file gives the defaults";
  ASSERT_TRUE(save_preferences(path, {.hardware_acceleration = false}));
  EXPECT_FALSE(load_preferences(path).hardware_acceleration);
  ASSERT_TRUE(save_preferences(path, {.hardware_acceleration = true}));
  EXPECT_TRUE(load_preferences(path).hardware_acceleration);
  EXPECT_FALSE(std::filesystem::exists(path + ".new"));

  // A folder that cannot hold the file: the failure is reported and nothing is left.
  const auto missing = preferences_file((dir / "gone").string());
  const auto refused = save_preferences(missing, {.hardware_acceleration = false});
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message.find("cannot write"), std::string::npos);
  std::filesystem::remove_all(dir);
}

TEST(PreferencesTest, ChromiumFlagsAddOursAfterTheUsersOwn) {
  const Preferences on{.hardware_acceleration = true};
  const Preferences off{.hardware_acceleration = false};
  const std::string memory = "--js-flags=--optimize-for-size";
  const std::string gpu_off = "--disable-gpu --disable-gpu-compositing --disable-gpu-rasterization";
  const struct {
    std::string_view inherited;
    Preferences preferences;
    std::string expected;
  } cases[] = {
      {"", on, memory},
      {" --enable-logging ", on, "--enable-logging " + memory},
      {"", off, memory + " " + gpu_off},
      {"--enable-logging", off, "--enable-logging " + memory + " " + gpu_off},
      // The user's V8 flags stand alone: a second --js-flags would replace them.
      {"--js-flags=--max-old-space-size=512", on, "--js-flags=--max-old-space-size=512"},
      {"--js-flags=--expose-gc", off, "--js-flags=--expose-gc " + gpu_off},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(chromium_flags(c.inherited, c.preferences), c.expected) << c.inherited;
  }
}

}  // namespace
}  // namespace orvanta::app
