// Command line, rate limiting and the Redis protocol decoder.
#include <gtest/gtest.h>

#include "options.hpp"
#include "rate_limiter.hpp"
#include "resp.hpp"

using namespace orvanta;
using namespace std::chrono_literals;

TEST(CommandLine, DefaultsAndOptions) {
  // Port 0 is a valid listen port here, although an idle timeout of 0 is refused below.
  auto r = parse_command_line({"--listen", "127.0.0.1:0", "--ephemeral"});
  ASSERT_TRUE(r.opts);
  EXPECT_EQ(r.opts->listen_port, 0);
  EXPECT_EQ(r.opts->lim.max_message_bytes, 64u * 1024);
  EXPECT_EQ(r.opts->lim.idle_timeout, 75s);

  // The brackets only separate an IPv6 host from its port and are not part of listen_host. The
  // rate may be fractional, and 0 is accepted as the connection limit per address.
  r = parse_command_line({"--listen", "[::1]:8080", "--redis", "redis:6379", "--node-id", "n-1", "--rate",
                          "2.5", "--max-connections-per-address", "0"});
  ASSERT_TRUE(r.opts) << r.error;
  EXPECT_EQ(r.opts->listen_host, "::1");
  EXPECT_EQ(r.opts->redis_host, "redis");
  EXPECT_EQ(r.opts->lim.frames.per_second, 2.5);
  EXPECT_EQ(r.opts->lim.max_connections_per_address, 0u);
}

// Each of the three kinds of store is enough on its own; --redis comes with a --node-id.
TEST(CommandLine, AStoreIsRequired) {
  for (auto const& args :
       std::vector<std::vector<std::string>>{{"--listen", "h:1", "--db", "x.db"},
                                             {"--listen", "h:1", "--ephemeral"},
                                             {"--listen", "h:1", "--redis", "r:1", "--node-id", "a"}})
    EXPECT_TRUE(parse_command_line(args).opts) << testing::PrintToString(args);
}

TEST(CommandLine, RefusesBadCombinations) {
  // Most rows differ from a valid command line in one respect, so a refusal points at one rule: a
  // port above 65535, --redis without --node-id or the reverse, a certificate given alone, or an
  // option without its value.
  const std::vector<std::vector<std::string>> bad = {
      {},
      {"--listen", "8080", "--ephemeral"},
      {"--listen", "h:99999", "--ephemeral"},
      {"--listen", "h:1", "--redis", "r:1"},
      {"--listen", "h:1", "--ephemeral", "--node-id", "a"},
      {"--listen", "h:1", "--redis", "r:1", "--node-id", "bad id"},
      {"--listen", "h:1", "--redis", "r:1", "--node-id", "a", "--db", "x.db"},
      {"--listen", "h:1", "--ephemeral", "--tls-cert", "c.pem"},
      {"--listen", "h:1", "--ephemeral", "--idle-timeout", "0"},
      {"--listen", "h:1", "--ephemeral", "--rate", "-1"},
      {"--listen", "h:1", "--ephemeral", "--bogus", "1"},
      {"--listen"},
      // No lasting store, or a lasting store beside --ephemeral.
      {"--listen", "h:1"},
      {"--listen", "h:1", "--ephemeral", "--db", "x.db"},
      {"--listen", "h:1", "--ephemeral", "--redis", "r:1", "--node-id", "a"},
  };
  for (auto const& args : bad) EXPECT_FALSE(parse_command_line(args).opts) << testing::PrintToString(args);
}

TEST(RateLimiter, BurstThenRateThenAbuse) {
  // Ten tokens a second with a burst of three, so 100 ms restores exactly one. Time is passed in
  // as an argument, so the test never sleeps.
  rate_budget lim{10, 3, 5};
  auto t = rate_limiter::clock::time_point{} + 1000s;
  rate_limiter rl(lim, t);
  using v = rate_limiter::verdict;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(rl.take(lim, t), v::pass);
  EXPECT_EQ(rl.take(lim, t), v::refuse_and_warn);
  EXPECT_EQ(rl.take(lim, t), v::refuse);
  t += 100ms;  // one token back
  EXPECT_EQ(rl.take(lim, t), v::pass);
  // The pass just before ended the earlier run of refusals. Two refusals came before the time step
  // and four come after it, which makes the sixth the one that crosses the threshold of 5.
  EXPECT_EQ(rl.take(lim, t), v::refuse_and_warn);  // a new run of refusals warns again
  EXPECT_EQ(rl.take(lim, t), v::refuse);
  EXPECT_EQ(rl.take(lim, t), v::refuse);
  EXPECT_EQ(rl.take(lim, t), v::abuse);  // sixth refusal without decay
}

TEST(RateLimiter, OnlySustainedExcessIsAbuse) {
  rate_budget lim{4, 3, 3};
  // Sends n messages at a fixed gap in simulated time and returns the number refused, or -1 as
  // soon as one is judged abuse. A result above 0 therefore proves both that some were refused and
  // that none was abuse. At 220 ms each gap restores 0.88 of a token, so the burst drains slowly;
  // at 100 ms it restores only 0.4.
  auto run = [&](std::chrono::milliseconds gap, int n) {
    auto t = rate_limiter::clock::time_point{} + 1000s;
    rate_limiter rl(lim, t);
    int refused = 0;
    for (int i = 0; i < n; ++i, t += gap) {
      auto v = rl.take(lim, t);
      if (v == rate_limiter::verdict::abuse) return -1;
      if (v != rate_limiter::verdict::pass) ++refused;
    }
    return refused;
  };
  // 4.5 messages/s against 4/s: some are refused, the excess decays faster than it grows.
  EXPECT_GT(run(220ms, 400), 0);
  // 10 messages/s: abuse.
  EXPECT_EQ(run(100ms, 400), -1);
}

TEST(Resp, DecodesRepliesIncrementally) {
  std::string wire =
      "*3\r\n$7\r\nmessage\r\n$4\r\nchan\r\n$6\r\nM\tx\r\ny\r\n:42\r\n-ERR bad\r\n$-1\r\n+OK\r\n";
  std::vector<resp_value> got;
  std::string buf;
  std::size_t pos = 0;
  // The position carries over between calls and must stay at the start of an unfinished reply,
  // because the next call reads that reply again from there with one more byte.
  for (char ch : wire) {  // byte by byte: every prefix is either incomplete or complete
    buf.push_back(ch);
    resp_value v;
    auto r = parse_resp(buf, pos, v);
    ASSERT_NE(r, resp_parse::bad);
    if (r == resp_parse::done) got.push_back(v);
  }
  ASSERT_EQ(got.size(), 5u);
  ASSERT_EQ(got[0].items.size(), 3u);
  // The CR LF inside the payload does not end it; the declared length of 6 does.
  EXPECT_EQ(got[0].items[2].str, "M\tx\r\ny");
  EXPECT_EQ(got[1].integer, 42);
  EXPECT_TRUE(got[2].is_error());
  EXPECT_EQ(got[3].k, resp_value::kind::nil);
  EXPECT_EQ(got[4].str, "OK");
}

TEST(Resp, RefusesGarbage) {
  // In "$3" with "abcd" the byte after the declared three is "d" where CR must stand, so more
  // input could not repair it and the answer is bad, not incomplete.
  for (std::string bad : {"?x\r\n", "$abc\r\n", "$3\r\nabcd\r\n", "*-5\r\n", ":1x\r\n"}) {
    std::size_t pos = 0;
    resp_value v;
    EXPECT_EQ(parse_resp(bad, pos, v), resp_parse::bad) << bad;
  }
}

TEST(Resp, EncodesCommands) {
  std::string out;
  append_command(out, {"SET", "k", "a b\r\n"});
  // Lengths count bytes, so "a b" plus CR LF is 5 and needs no escaping; the second CR LF is the
  // terminator.
  EXPECT_EQ(out, "*3\r\n$3\r\nSET\r\n$1\r\nk\r\n$5\r\na b\r\n\r\n");
}
