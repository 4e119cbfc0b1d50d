// The application's run-time settings: command line, environment and settings
// files, their order, their checks, and the JSON the page receives.
#include "app/settings.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace orvanta::app {
namespace {

RuntimeSettings settings_of(std::string signaling, std::string turn = "", std::string user = "",
                            std::string credential = "") {
  return RuntimeSettings{signaling, turn, user, credential};
}

CommandLine parse(std::vector<std::string_view> args) {
  return parse_command_line(args);
}

TEST(CommandLineTest, OptionsInBothFormsAndTheTwoQuestions) {
  const auto line = parse({"--signaling-url", "wss://signal.example.com",
                           "--turn-url=turn:relay.example.com:3478", "--turn-username", "alice"});
  EXPECT_EQ(line.error, "");
  EXPECT_EQ(line.action, CommandLine::Action::Run);
  EXPECT_EQ(line.settings.signaling_url, "wss://signal.example.com");
  EXPECT_EQ(line.settings.turn_url, "turn:relay.example.com:3478");
  EXPECT_EQ(line.settings.turn_username, "alice");

  EXPECT_EQ(parse({"--help"}).action, CommandLine::Action::Help);
  EXPECT_EQ(parse({"-h"}).action, CommandLine::Action::Help);
  EXPECT_EQ(parse({"--version"}).action, CommandLine::Action::Version);
  EXPECT_EQ(parse({"-v"}).action, CommandLine::Action::Version);
}

TEST(CommandLineTest, RefusesWhatItCannotUse) {
  EXPECT_NE(parse({"--frobnicate"}).error.find("unknown option --frobnicate"), std::string::npos);
  EXPECT_NE(parse({"--signaling-url"}).error.find("needs a value"), std::string::npos);
  EXPECT_NE(parse({"sessions"}).error.find("unknown option"), std::string::npos);
  // A secret on the command line is readable by every local user.
  EXPECT_NE(parse({"--turn-credential", "s3cret"}).error.find("ORVANTA_TURN_CREDENTIAL"), std::string::npos);
  EXPECT_NE(parse({"--turn-credential=s3cret"}).error.find("not taken from the command line"),
            std::string::npos);
}

TEST(SettingsFileTest, ReadsKeysSkipsCommentsAndNamesTheBadLine) {
  RuntimeSettings settings;
  settings.signaling_url = "wss://earlier.example.com";
  const auto error = apply_settings_file(
      "# the relay of the office\n\n  turn-url = turns:relay.example.com:5349  \r\nturn-username=bob\n"
      "turn-credential = pa=ss\nsignaling-url =\n",
      "orvanta.conf", settings);
  EXPECT_FALSE(error) << *error;
  EXPECT_EQ(settings.signaling_url, "wss://earlier.example.com");  // an empty value changes nothing
  EXPECT_EQ(settings.turn_url, "turns:relay.example.com:5349");
  EXPECT_EQ(settings.turn_username, "bob");
  EXPECT_EQ(settings.turn_credential, "pa=ss");

  RuntimeSettings untouched;
  EXPECT_EQ(apply_settings_file("turn-url = turn:a\nsignalling-url = wss://x\n", "/etc/orvanta/orvanta.conf",
                                untouched)
                .value_or(""),
            "/etc/orvanta/orvanta.conf:2: unknown setting \"signalling-url\"");
  EXPECT_EQ(apply_settings_file("just words\n", "f", untouched).value_or(""), "f:1: expected key = value");
  EXPECT_EQ(untouched, RuntimeSettings{});  // a bad file applies nothing
}

TEST(SettingsOrderTest, CommandLineOverEnvironmentOverFiles) {
  RuntimeSettings settings;
  ASSERT_FALSE(
      apply_settings_file("signaling-url = wss://system\nturn-url = turn:system\n", "system", settings));
  ASSERT_FALSE(apply_settings_file("signaling-url = wss://user\n", "user", settings));
  const std::map<std::string, std::string> env = {{"ORVANTA_SIGNALING_URL", "wss://env"},
                                                  {"ORVANTA_TURN_CREDENTIAL", "from-env"}};
  apply_environment(
      [&env](const char* name) {
        const auto it = env.find(name);
        return it == env.end() ? nullptr : it->second.c_str();
      },
      settings);
  apply_overrides(parse({"--signaling-url", "wss://option"}).settings, settings);
  EXPECT_EQ(settings.signaling_url, "wss://option");
  EXPECT_EQ(settings.turn_url, "turn:system");
  EXPECT_EQ(settings.turn_credential, "from-env");
}

struct ValidationCase {
  RuntimeSettings settings;
  const char* error;  // a part of the message, or nullptr when valid
};

class ValidationTest : public ::testing::TestWithParam<ValidationCase> {};

TEST_P(ValidationTest, Checks) {
  const auto error = validate(GetParam().settings);
  if (!GetParam().error) {
    EXPECT_FALSE(error) << *error;
  } else {
    ASSERT_TRUE(error);
    EXPECT_NE(error->find(GetParam().error), std::string::npos) << *error;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ValidationTest,
    ::testing::Values(ValidationCase{{}, nullptr},
                      ValidationCase{settings_of("wss://signal.example.com/ws"), nullptr},
                      ValidationCase{settings_of("ws://localhost:8080"), nullptr},
                      ValidationCase{settings_of("https://signal.example.com"), "ws:// or wss://"},
                      ValidationCase{settings_of("wss://"), "ws:// or wss://"},
                      ValidationCase{settings_of("wss://a b"), "ws:// or wss://"},
                      ValidationCase{settings_of("", "turn:relay.example.com:3478", "u", "c"), nullptr},
                      ValidationCase{settings_of("", "stun:relay.example.com", "u", "c"), "turn: or turns:"},
                      ValidationCase{settings_of("", "turn:relay.example.com", "u", ""),
                                     "needs a user name and a credential"},
                      ValidationCase{settings_of("", "", "u", "c"), "without a TURN relay"}));

TEST(PageSettingsTest, JsonLeavesOutUnsetAndCannotCloseTheScript) {
  EXPECT_EQ(page_settings_json({}), "{}");
  EXPECT_EQ(page_settings_json(settings_of("wss://s.example.com")),
            R"({"signalingUrl":"wss://s.example.com"})");
  EXPECT_EQ(page_settings_json(settings_of("", "turn:r:3478", "a\"b", "c\\d")),
            R"({"turn":{"urls":"turn:r:3478","username":"a\"b","credential":"c\\d"}})");
  const auto json = page_settings_json(settings_of("wss://x/</script><script>alert(1)</script>&\x01"));
  EXPECT_EQ(json.find('<'), std::string::npos);
  EXPECT_EQ(json.find('>'), std::string::npos);
  EXPECT_NE(json.find("\\u003c/script\\u003e"), std::string::npos);
  EXPECT_NE(json.find("\\u0026\\u0001"), std::string::npos);
}

}  // namespace
}  // namespace orvanta::app
