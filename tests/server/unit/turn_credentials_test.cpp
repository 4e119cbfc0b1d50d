// Short-lived TURN credentials: the password scheme, the message, the secret
// file and the command-line options.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "options.hpp"
#include "turn_credentials.hpp"

using namespace orvanta;
using namespace std::chrono_literals;

namespace {

std::filesystem::path write_temp(std::string const& name, std::string const& content) {
  auto p =
      std::filesystem::temp_directory_path() / ("orvanta-turn-test-" + std::to_string(::getpid()) + name);
  std::ofstream(p, std::ios::binary) << content;
  return p;
}

}  // namespace

TEST(TurnCredentials, PasswordIsBase64OfHmacSha1) {
  // RFC 2202, HMAC-SHA1 test case 2: effcdf6ae5eb2fa2d27416d5f184df9c259a7c79.
  EXPECT_EQ(turn_password("Jefe", "what do ya want for nothing?"), "7/zfauXrL6LSdBbV8YTfnCWafHk=");
}

TEST(TurnCredentials, MessageNamesTheDeviceAndTheExpiry) {
  turn_credentials t("s3cret", {"turn:relay.example:3478?transport=udp", "turns:relay.example:5349"}, 600s);
  auto username = std::string("1700000600:123456789");
  EXPECT_EQ(t.message("123456789", 1700000000),
            R"({"type":"ice-servers","iceServers":[{"urls":["turn:relay.example:3478?transport=udp",)"
            R"("turns:relay.example:5349"],"username":"1700000600:123456789","credential":")" +
                turn_password("s3cret", username) + R"("}],"expiresAt":1700000600,"ttl":600})");
}

TEST(TurnCredentials, SecretFileIsTrimmedAndMustHoldASecret) {
  auto good = write_temp("good", "  s3cret\n");
  auto a = turn_credentials::from_file(good.string(), {"turn:h:1"}, 60s);
  turn_credentials b("s3cret", {"turn:h:1"}, 60s);
  EXPECT_EQ(a.message("123456789", 1), b.message("123456789", 1));

  auto empty = write_temp("empty", " \r\n");
  EXPECT_THROW(turn_credentials::from_file(empty.string(), {"turn:h:1"}, 60s), std::runtime_error);
  EXPECT_THROW(turn_credentials::from_file("/nonexistent/turn-secret", {"turn:h:1"}, 60s),
               std::runtime_error);
  std::filesystem::remove(good);
  std::filesystem::remove(empty);
}

TEST(TurnCredentials, CommandLine) {
  auto r = parse_command_line({"--listen", "h:1", "--ephemeral", "--turn-secret-file", "/run/secret",
                               "--turn-urls", "turn:a:3478?transport=udp,turns:b:5349", "--turn-ttl", "900"});
  ASSERT_TRUE(r.opts) << r.error;
  EXPECT_EQ(r.opts->turn_secret_file, "/run/secret");
  EXPECT_EQ(r.opts->turn_urls, (std::vector<std::string>{"turn:a:3478?transport=udp", "turns:b:5349"}));
  EXPECT_EQ(r.opts->turn_ttl, 900s);
  EXPECT_EQ(parse_command_line({"--listen", "h:1", "--ephemeral"}).opts->turn_ttl, 3600s);

  const std::vector<std::vector<std::string>> bad = {
      {"--listen", "h:1", "--ephemeral", "--turn-secret-file", "f"},
      {"--listen", "h:1", "--ephemeral", "--turn-urls", "turn:a:1"},
      {"--listen", "h:1", "--ephemeral", "--turn-secret-file", "f", "--turn-urls", "http://a:1"},
      {"--listen", "h:1", "--ephemeral", "--turn-secret-file", "f", "--turn-urls", "turn:"},
      {"--listen", "h:1", "--ephemeral", "--turn-secret-file", "f", "--turn-urls", "turn:a:1,"},
      {"--listen", "h:1", "--ephemeral", "--turn-secret-file", "f", "--turn-urls", "turn:a b:1"},
      {"--listen", "h:1", "--ephemeral", "--turn-secret-file", "f", "--turn-urls", "turn:\"a:1"},
      {"--listen", "h:1", "--ephemeral", "--turn-secret-file", "f", "--turn-urls", "turn:a:1", "--turn-ttl",
       "5"},
      {"--listen", "h:1", "--ephemeral", "--turn-secret-file", "f", "--turn-urls",
       "turn:a,turn:b,turn:c,turn:d,turn:e,turn:f,turn:g,turn:h,turn:i"},
  };
  for (auto const& args : bad) EXPECT_FALSE(parse_command_line(args).opts) << testing::PrintToString(args);
}
