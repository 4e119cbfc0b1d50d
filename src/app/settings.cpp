#include "app/settings.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "base/json_string.h"

namespace orvanta::app {
namespace {

constexpr std::string_view kSignalingUrl = "signaling-url";
constexpr std::string_view kTurnUrl = "turn-url";
constexpr std::string_view kTurnUsername = "turn-username";
constexpr std::string_view kTurnCredential = "turn-credential";

std::string_view trim(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

// The field a settings-file key names, or nullptr.
std::string* field(RuntimeSettings& settings, std::string_view key) {
  if (key == kSignalingUrl) return &settings.signaling_url;
  if (key == kTurnUrl) return &settings.turn_url;
  if (key == kTurnUsername) return &settings.turn_username;
  if (key == kTurnCredential) return &settings.turn_credential;
  return nullptr;
}

bool has_blank_or_control(std::string_view text) {
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) <= ' ' || c == '\x7f'; });
}

}  // namespace

CommandLine parse_command_line(const std::vector<std::string_view>& args) {
  CommandLine result;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (arg == "-h" || arg == "--help") {
      result.action = CommandLine::Action::Help;
      return result;
    }
    if (arg == "-v" || arg == "--version") {
      result.action = CommandLine::Action::Version;
      return result;
    }
    std::string_view name = arg;
    std::optional<std::string_view> value;
    if (const auto equals = arg.find('='); starts_with(arg, "--") && equals != std::string_view::npos) {
      name = arg.substr(0, equals);
      value = arg.substr(equals + 1);
    }
    std::string* target = nullptr;
    if (name == "--signaling-url") target = &result.settings.signaling_url;
    if (name == "--turn-url") target = &result.settings.turn_url;
    if (name == "--turn-username") target = &result.settings.turn_username;
    if (!target) {
      result.error = name == "--turn-credential"
                         ? "the TURN credential is not taken from the command line, which other users "
                           "can read: set ORVANTA_TURN_CREDENTIAL or turn-credential in a settings file"
                         : "unknown option " + std::string(arg);
      return result;
    }
    if (!value) {
      if (i + 1 >= args.size()) {
        result.error = std::string(name) + " needs a value";
        return result;
      }
      value = args[++i];
    }
    *target = std::string(trim(*value));
  }
  return result;
}

std::optional<std::string> apply_settings_file(std::string_view text, std::string_view file_name,
                                               RuntimeSettings& into) {
  RuntimeSettings read = {};
  int number = 0;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::string_view line = trim(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    ++number;
    if (line.empty() || line.front() == '#') continue;
    const auto where = std::string(file_name) + ":" + std::to_string(number) + ": ";
    const auto equals = line.find('=');
    if (equals == std::string_view::npos) return where + "expected key = value";
    const std::string_view key = trim(line.substr(0, equals));
    std::string* target = field(read, key);
    if (!target) return where + "unknown setting \"" + std::string(key) + "\"";
    *target = std::string(trim(line.substr(equals + 1)));
  }
  apply_overrides(read, into);
  return std::nullopt;
}

void apply_environment(const GetEnv& getenv, RuntimeSettings& into) {
  RuntimeSettings read;
  const auto take = [&getenv](const char* name, std::string& to) {
    if (const char* value = getenv(name)) to = std::string(trim(value));
  };
  take("ORVANTA_SIGNALING_URL", read.signaling_url);
  take("ORVANTA_TURN_URL", read.turn_url);
  take("ORVANTA_TURN_USERNAME", read.turn_username);
  take("ORVANTA_TURN_CREDENTIAL", read.turn_credential);
  apply_overrides(read, into);
}

void apply_overrides(const RuntimeSettings& over, RuntimeSettings& into) {
  for (const auto member : {&RuntimeSettings::signaling_url, &RuntimeSettings::turn_url,
                            &RuntimeSettings::turn_username, &RuntimeSettings::turn_credential}) {
    if (!(over.*member).empty()) into.*member = over.*member;
  }
}

std::optional<std::string> validate(const RuntimeSettings& s) {
  if (!s.signaling_url.empty()) {
    const bool websocket = starts_with(s.signaling_url, "ws://") || starts_with(s.signaling_url, "wss://");
    const auto host = s.signaling_url.substr(s.signaling_url.find("//") + 2);
    if (!websocket || host.empty() || host.front() == '/' || has_blank_or_control(s.signaling_url)) {
      return "the signaling server must be a ws:// or wss:// address, not \"" + s.signaling_url + "\"";
    }
  }
  if (!s.turn_url.empty()) {
    const bool turn = starts_with(s.turn_url, "turn:") || starts_with(s.turn_url, "turns:");
    if (!turn || s.turn_url.back() == ':' || has_blank_or_control(s.turn_url)) {
      return "the TURN relay must be a turn: or turns: address, not \"" + s.turn_url + "\"";
    }
    if (s.turn_username.empty() || s.turn_credential.empty()) {
      return "the TURN relay " + s.turn_url + " needs a user name and a credential";
    }
  } else if (!s.turn_username.empty() || !s.turn_credential.empty()) {
    return "a TURN user name or credential is set without a TURN relay address";
  }
  return std::nullopt;
}

std::vector<std::string> settings_files(const GetEnv& getenv) {
  std::vector<std::string> files;
#if defined(_WIN32)
  if (const char* dir = getenv("PROGRAMDATA"); dir && *dir)
    files.push_back(std::string(dir) + "\\Orvanta\\orvanta.conf");
  if (const char* dir = getenv("APPDATA"); dir && *dir)
    files.push_back(std::string(dir) + "\\Orvanta\\orvanta.conf");
#else
  files.emplace_back("/etc/orvanta/orvanta.conf");
  if (const char* dir = getenv("XDG_CONFIG_HOME"); dir && *dir == '/') {
    files.push_back(std::string(dir) + "/orvanta/orvanta.conf");
  } else if (const char* home = getenv("HOME"); home && *home) {
    files.push_back(std::string(home) + "/.config/orvanta/orvanta.conf");
  }
#endif
  return files;
}

std::string page_settings_json(const RuntimeSettings& s) {
  std::string out = "{";
  if (!s.signaling_url.empty()) {
    out += "\"signalingUrl\":";
    append_json_string(out, s.signaling_url);
  }
  if (!s.turn_url.empty()) {
    if (out.size() > 1) out += ',';
    out += "\"turn\":{\"urls\":";
    append_json_string(out, s.turn_url);
    out += ",\"username\":";
    append_json_string(out, s.turn_username);
    out += ",\"credential\":";
    append_json_string(out, s.turn_credential);
    out += '}';
  }
  out += '}';
  return out;
}

std::string help_text(std::string_view program) {
  std::string text = "Usage: " + std::string(program) + " [OPTIONS]\n";
  text +=
      "Orvanta: peer-to-peer remote desktop.\n"
      "\n"
      "Options:\n"
      "  --signaling-url URL    signaling server to use (ws:// or wss://)\n"
      "  --turn-url URL         TURN relay to offer to peer connections (turn: or turns:)\n"
      "  --turn-username NAME   user name at the TURN relay\n"
      "  -h, --help             show this help and exit\n"
      "  -v, --version          show the version and exit\n"
      "\n"
      "Environment:\n"
      "  ORVANTA_SIGNALING_URL, ORVANTA_TURN_URL, ORVANTA_TURN_USERNAME,\n"
      "  ORVANTA_TURN_CREDENTIAL   the same settings (the TURN credential is never\n"
      "                            taken from the command line)\n"
      "  ORVANTA_PROFILE_DIR=DIR   profile folder (address, settings, recordings);\n"
      "                            one running window per folder\n"
      "  ORVANTA_DEVTOOLS_PORT=N   remote debugging on 127.0.0.1:N\n"
      "\n"
      "Settings files, \"key = value\" lines with the keys signaling-url, turn-url,\n"
      "turn-username and turn-credential (the environment and the options win):\n";
  for (const std::string& file : settings_files([](const char* name) { return std::getenv(name); })) {
    text += "  " + file + "\n";
  }
  text += "Without any of them the application uses the servers it was built with.\n";
  return text;
}

std::string version_text(std::string_view product, std::string_view version) {
  return std::string(product) + " " + std::string(version) + "\n";
}

}  // namespace orvanta::app
