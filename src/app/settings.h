#pragma once
// Run-time settings of the application: the signaling server and the TURN relay
// that this installation uses in place of the front end's build-time defaults,
// and what the command line asks for (run, --help, --version). Qt-free.
//
// Sources, later ones win: the system's settings file, the user's settings file,
// the environment, the command line. A setting none of them gives stays unset,
// and the front end keeps its build-time default.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta::app {

struct RuntimeSettings {
  std::string signaling_url;  // ws:// or wss://
  std::string turn_url;       // turn: or turns:
  std::string turn_username;
  std::string turn_credential;

  bool operator==(const RuntimeSettings&) const = default;
};

struct CommandLine {
  enum class Action { Run, Help, Version };
  Action action = Action::Run;
  RuntimeSettings settings;  // the options given; empty fields were not given
  std::string error;         // set when the command line cannot be used
};

// `args` are the arguments after the program name.
CommandLine parse_command_line(const std::vector<std::string_view>& args);

// Applies the "key = value" lines of a settings file onto `into`. Blank lines and
// lines starting with '#' are skipped. Returns an error naming `file_name` and
// the line, or nullopt.
std::optional<std::string> apply_settings_file(std::string_view text, std::string_view file_name,
                                               RuntimeSettings& into);

using GetEnv = std::function<const char*(const char*)>;

// Applies ORVANTA_SIGNALING_URL, ORVANTA_TURN_URL, ORVANTA_TURN_USERNAME and
// ORVANTA_TURN_CREDENTIAL onto `into`.
void apply_environment(const GetEnv& getenv, RuntimeSettings& into);

// Overrides every field of `into` that `over` sets.
void apply_overrides(const RuntimeSettings& over, RuntimeSettings& into);

// Checks the combined settings; an error text, or nullopt.
std::optional<std::string> validate(const RuntimeSettings& settings);

// The settings files, system-wide first, for this platform and environment.
std::vector<std::string> settings_files(const GetEnv& getenv);

// The settings as a JSON object for the page ({"signalingUrl": ..., "turn":
// {"urls", "username", "credential"}}; unset ones left out), safe to place inside
// an inline <script>.
std::string page_settings_json(const RuntimeSettings& settings);

std::string help_text(std::string_view program);
std::string version_text(std::string_view product, std::string_view version);

}  // namespace orvanta::app
