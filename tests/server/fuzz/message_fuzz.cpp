// libFuzzer target for the client message parser, checked against Boost.JSON:
// whatever the parser accepts must be valid JSON with the same members, its raw
// `data` must parse on its own, and the frames built from it must be valid JSON.
// Whatever Boost.JSON accepts as an object without repeated known members and
// within the nesting limit, the parser must accept too.
// Boost.JSON compiled in header-only mode into this target.
#include <boost/json/src.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "message.hpp"
#include "fuzz_check.h"

using namespace orvanta;
namespace json = boost::json;

using orvanta::fuzz::check;

namespace {

std::size_t depth_of(json::value const& v) {
  std::size_t d = 0;
  if (v.is_object())
    for (auto const& kv : v.get_object()) d = std::max(d, depth_of(kv.value()));
  else if (v.is_array())
    for (auto const& e : v.get_array()) d = std::max(d, depth_of(e));
  else
    return 0;
  return d + 1;
}

// Boost.JSON's default number parsing is not correctly rounded, and the double it
// makes of a long fraction depends on where the number sits in the buffer: the same
// text parsed alone and inside a larger document can differ in the last bits. It also
// reads a zero with a huge exponent ("0e222222") as NaN, which equals nothing.
bool same_value(json::value const& a, json::value const& b) {
  if (a.is_double() && b.is_double()) {
    double x = a.get_double(), y = b.get_double();
    if (std::isnan(x) || std::isnan(y)) return std::isnan(x) && std::isnan(y);
    return x == y || std::fabs(x - y) <= 1e-12 * std::max(std::fabs(x), std::fabs(y));
  }
  if (a.is_array() && b.is_array()) {
    auto const &l = a.get_array(), &r = b.get_array();
    if (l.size() != r.size()) return false;
    for (std::size_t i = 0; i < l.size(); ++i)
      if (!same_value(l[i], r[i])) return false;
    return true;
  }
  if (a.is_object() && b.is_object()) {
    auto const &l = a.get_object(), &r = b.get_object();
    if (l.size() != r.size()) return false;
    for (auto const& kv : l) {
      auto const* other = r.if_contains(kv.key());
      if (!other || !same_value(kv.value(), *other)) return false;
    }
    return true;
  }
  return a == b;
}

constexpr std::string_view known_members[] = {"type", "targetId", "deviceId", "secret", "data"};

// Counts the members of the top-level object that the parser reads.
struct member_counter {
  constexpr static std::size_t max_object_size = std::size_t(-1);
  constexpr static std::size_t max_array_size = std::size_t(-1);
  constexpr static std::size_t max_key_size = std::size_t(-1);
  constexpr static std::size_t max_string_size = std::size_t(-1);

  int depth = 0;
  int counts[5] = {0, 0, 0, 0, 0};
  std::string key;

  bool enter() {
    ++depth;
    return true;
  }
  bool leave() {
    --depth;
    return true;
  }

  bool on_document_begin(json::error_code&) { return true; }
  bool on_document_end(json::error_code&) { return true; }
  bool on_object_begin(json::error_code&) { return enter(); }
  bool on_object_end(std::size_t, json::error_code&) { return leave(); }
  bool on_array_begin(json::error_code&) { return enter(); }
  bool on_array_end(std::size_t, json::error_code&) { return leave(); }
  bool on_key_part(json::string_view s, std::size_t, json::error_code&) {
    if (depth == 1) key.append(s.data(), s.size());
    return true;
  }
  bool on_key(json::string_view s, std::size_t, json::error_code&) {
    if (depth == 1) {
      key.append(s.data(), s.size());
      for (int i = 0; i < 5; ++i)
        if (key == known_members[i]) ++counts[i];
      key.clear();
    }
    return true;
  }
  bool on_string_part(json::string_view, std::size_t, json::error_code&) { return true; }
  bool on_string(json::string_view, std::size_t, json::error_code&) { return true; }
  bool on_number_part(json::string_view, json::error_code&) { return true; }
  bool on_int64(std::int64_t, json::string_view, json::error_code&) { return true; }
  bool on_uint64(std::uint64_t, json::string_view, json::error_code&) { return true; }
  bool on_double(double, json::string_view, json::error_code&) { return true; }
  bool on_bool(bool, json::error_code&) { return true; }
  bool on_null(json::error_code&) { return true; }
  bool on_comment_part(json::string_view, json::error_code&) { return true; }
  bool on_comment(json::string_view, json::error_code&) { return true; }
};

// The parser refuses repeated members that it reads (Boost.JSON keeps one of them).
bool repeats_known_member(std::string_view text) {
  json::parse_options opt;
  opt.max_depth = 100000;
  json::basic_parser<member_counter> p(opt);
  json::error_code ec;
  p.write_some(false, text.data(), text.size(), ec);
  for (int c : p.handler().counts)
    if (c > 1) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
  std::string_view text(reinterpret_cast<char const*>(data), size);
  client_message m;
  bool ours = parse_client_message(text, m) == parse_status::ok;

  json::parse_options opt;
  opt.max_depth = 100000;
  json::error_code ec;
  json::value doc = json::parse(json::string_view(text.data(), text.size()), ec, {}, opt);
  bool theirs = !ec;

  if (ours) {
    // Boost.JSON refuses numbers whose exponent overflows; the grammar allows them.
    if (!theirs && ec == json::error::exponent_overflow) return 0;
    check(theirs && doc.is_object(), "accepted text that is not a JSON object");
    auto const& obj = doc.get_object();
    msg_type expect = msg_type::unknown;
    if (auto const* t = obj.if_contains("type"); t && t->is_string())
      for (int i = 1; i <= static_cast<int>(msg_type::ice_candidate); ++i)
        if (type_name(static_cast<msg_type>(i)) == std::string_view(t->get_string()))
          expect = static_cast<msg_type>(i);
    check(m.type == expect, "type differs");
    if (auto const* t = obj.if_contains("targetId"); t && t->is_string()) {
      check(m.target_id.is_text() && m.target_id.value == std::string_view(t->get_string()),
            "targetId differs");
      // The error frame echoes it; it must stay valid JSON with the same text.
      auto frame = json::parse(make_error("x", m.target_id.value), ec);
      check(!ec && frame.at("targetId").as_string() == t->get_string(), "echoed targetId differs");
    } else {
      check(!m.target_id.is_text(), "targetId invented");
    }
    check(m.has_data == obj.contains("data"), "data presence differs");
    if (m.has_data) {
      auto raw = json::parse(json::string_view(m.data.data(), m.data.size()), ec, {}, opt);
      check(!ec || ec == json::error::exponent_overflow, "raw data is not JSON on its own");
      if (!ec) {
        check(same_value(raw, obj.at("data")), "raw data differs from the member");
        auto frame = json::parse(make_relayed(msg_type::offer, "123456789", m.data, true), ec, {}, opt);
        check(!ec && same_value(frame.at("data"), raw), "relayed frame differs");
      }
    }
  } else if (theirs && doc.is_object() && depth_of(doc) <= static_cast<std::size_t>(max_json_depth)) {
    check(repeats_known_member(text), "refused a valid object");
  }
  return 0;
}
