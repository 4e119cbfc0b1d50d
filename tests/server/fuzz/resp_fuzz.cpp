// libFuzzer target for the Redis reply reader: any prefix of a reply is
// incomplete or complete, never different; decoding consumes exactly what it
// reports; commands encode and decode back to their arguments.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "resp.hpp"
#include "fuzz_check.h"

using namespace orvanta;

using orvanta::fuzz::check;

namespace {

bool same(resp_value const& a, resp_value const& b) {
  if (a.k != b.k || a.str != b.str || a.integer != b.integer || a.items.size() != b.items.size())
    return false;
  for (std::size_t i = 0; i < a.items.size(); ++i)
    if (!same(a.items[i], b.items[i])) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
  std::string_view buf(reinterpret_cast<char const*>(data), size);

  // Replies, one after another, as the connection reads them.
  std::size_t pos = 0;
  for (;;) {
    std::size_t start = pos;
    resp_value v;
    auto r = parse_resp(buf, pos, v);
    if (r != resp_parse::done) {
      check(pos == start, "a reply that is not done moved the position");
      break;
    }
    check(pos > start && pos <= buf.size(), "position after a reply");
    // The same bytes cut one short are not a reply yet (or already bad), never another one.
    std::size_t p2 = start;
    resp_value shorter;
    check(parse_resp(buf.substr(0, pos - 1), p2, shorter) != resp_parse::done, "a prefix decoded as a reply");
    // Read again on its own, it decodes the same.
    std::size_t p3 = 0;
    resp_value alone;
    check(parse_resp(buf.substr(start, pos - start), p3, alone) == resp_parse::done && same(alone, v),
          "a reply read on its own differs");
  }

  // Commands: the input split at zero bytes into arguments.
  std::vector<std::string> args;
  std::string cur;
  for (char c : buf) {
    if (c == '\0') {
      args.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  args.push_back(cur);
  std::string wire;
  append_command(wire, args);
  std::size_t p = 0;
  resp_value cmd;
  check(parse_resp(wire, p, cmd) == resp_parse::done && p == wire.size(), "encoded command does not decode");
  check(cmd.k == resp_value::kind::array && cmd.items.size() == args.size(), "command arity");
  for (std::size_t i = 0; i < args.size(); ++i) check(cmd.items[i].str == args[i], "command argument");
  return 0;
}
