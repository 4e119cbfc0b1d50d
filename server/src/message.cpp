#include "message.hpp"

#include <array>
#include <cstring>

#include "base/json_string.h"
#include "utf8_lead.hpp"

namespace orvanta {

namespace {

struct type_entry {
  std::string_view name;
  msg_type type;
};

constexpr std::array<type_entry, 10> type_table{{
    {"register", msg_type::register_},
    {"ping", msg_type::ping},
    {"check-online", msg_type::check_online},
    {"request", msg_type::request},
    {"accept", msg_type::accept},
    {"deny", msg_type::deny},
    {"cancel", msg_type::cancel},
    {"offer", msg_type::offer},
    {"answer", msg_type::answer},
    {"ice-candidate", msg_type::ice_candidate},
}};

msg_type lookup_type(std::string_view name) {
  for (auto const& e : type_table)
    if (e.name == name) return e.type;
  return msg_type::unknown;
}

// The escapes of one letter after the backslash, and the characters they stand for.
constexpr std::string_view short_escapes = "\"\\/bfnrt";
constexpr std::string_view short_escaped = "\"\\/\b\f\n\r\t";

bool is_alnum(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// A strict RFC 8259 scanner over one buffer. Every function returns false on the
// first violation; nothing is thrown.
class scanner {
 public:
  explicit scanner(std::string_view text)
      : p_(reinterpret_cast<unsigned char const*>(text.data())), end_(p_ + text.size()) {}

  bool parse_message(client_message& out);

 private:
  unsigned char const* p_;
  unsigned char const* end_;

  void skip_ws() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
  }

  bool expect(char c) {
    if (p_ == end_ || *p_ != static_cast<unsigned char>(c)) return false;
    ++p_;
    return true;
  }

  bool read_hex4(std::uint32_t& v) {
    if (end_ - p_ < 4) return false;
    v = 0;
    for (int i = 0; i < 4; ++i) {
      int h = hex_value(p_[i]);
      if (h < 0) return false;
      v = (v << 4) | static_cast<std::uint32_t>(h);
    }
    p_ += 4;
    return true;
  }

  // Validates a string starting at the opening quote. `raw` receives the bytes
  // between the quotes; `escaped` tells whether decoding is needed.
  bool scan_string(std::string_view& raw, bool& escaped);
  bool scan_number();
  bool scan_literal(std::string_view word);
  bool scan_value(int depth);
  bool scan_container(int depth, bool object);
  // After an item of a container: `more` at a comma, or the closing bracket.
  bool scan_separator(char close, bool& more);
  // Only for strings scan_string accepted, so it cannot fail.
  static void decode(std::string_view raw, bool escaped, std::string& out);
};

bool scanner::scan_string(std::string_view& raw, bool& escaped) {
  if (!expect('"')) return false;
  auto const* start = p_;
  escaped = false;
  while (true) {
    // Fast path: skip eight plain ASCII characters at a time (no quote,
    // backslash, control character or non-ASCII byte among them).
    while (end_ - p_ >= 8) {
      std::uint64_t v;
      std::memcpy(&v, p_, 8);
      constexpr std::uint64_t ones = 0x0101010101010101ULL;
      constexpr std::uint64_t highs = 0x8080808080808080ULL;
      auto has_zero = [](std::uint64_t x) { return (x - ones) & ~x & highs; };
      std::uint64_t special = ((v - ones * 0x20) & ~v & highs) | has_zero(v ^ (ones * '"')) |
                              has_zero(v ^ (ones * '\\')) | (v & highs);
      if (special) break;
      p_ += 8;
    }
    if (p_ == end_) return false;
    unsigned char c = *p_;
    if (c == '"') break;
    if (c < 0x20) return false;
    if (c == '\\') {
      escaped = true;
      ++p_;
      if (p_ == end_) return false;
      const char e = static_cast<char>(*p_++);
      if (short_escapes.find(e) != std::string_view::npos) continue;
      if (e != 'u') return false;
      std::uint32_t u;
      if (!read_hex4(u)) return false;
      if (u >= 0xDC00 && u <= 0xDFFF) return false;  // lone trailing surrogate
      if (u >= 0xD800 && u <= 0xDBFF) {              // needs a trailing surrogate
        std::uint32_t lo;
        if (!expect('\\') || !expect('u') || !read_hex4(lo)) return false;
        if (lo < 0xDC00 || lo > 0xDFFF) return false;
      }
      continue;
    }
    if (c < 0x80) {
      ++p_;
      continue;
    }
    // Multi-byte UTF-8 sequence.
    const utf8_lead lead = read_utf8_lead(c);
    if (lead.continuations == 0) return false;
    const auto left = static_cast<std::size_t>(end_ - p_);
    if (left <= lead.continuations || p_[1] < lead.lo || p_[1] > lead.hi) return false;
    for (std::size_t k = 2; k <= lead.continuations; ++k)
      if (p_[k] < 0x80 || p_[k] > 0xBF) return false;
    p_ += lead.continuations + 1;
  }
  raw = std::string_view(reinterpret_cast<char const*>(start), static_cast<std::size_t>(p_ - start));
  ++p_;  // closing quote
  return true;
}

void scanner::decode(std::string_view raw, bool escaped, std::string& out) {
  out.clear();
  if (!escaped) {
    out.assign(raw);
    return;
  }
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (c != '\\') {
      out.push_back(c);
      continue;
    }
    const char e = raw[++i];
    if (const auto at = short_escapes.find(e); at != std::string_view::npos) {
      out.push_back(short_escaped[at]);
      continue;
    }
    auto hex4 = [&](std::size_t at) {
      std::uint32_t v = 0;
      for (std::size_t k = 0; k < 4; ++k)
        v = (v << 4) | static_cast<std::uint32_t>(hex_value(static_cast<unsigned char>(raw[at + k])));
      return v;
    };
    // Validated input: anything else is a "u" escape, a high surrogate with its pair.
    std::uint32_t cp = hex4(i + 1);
    i += 4;
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      std::uint32_t lo = hex4(i + 3);  // skip the backslash and 'u'
      i += 6;
      cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
    }
    append_utf8(out, cp);
  }
}

bool scanner::scan_number() {
  if (p_ != end_ && *p_ == '-') ++p_;
  if (p_ == end_) return false;
  if (*p_ == '0') {
    ++p_;
  } else if (*p_ >= '1' && *p_ <= '9') {
    while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
  } else {
    return false;
  }
  if (p_ != end_ && *p_ == '.') {
    ++p_;
    if (p_ == end_ || *p_ < '0' || *p_ > '9') return false;
    while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
  }
  if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
    ++p_;
    if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
    if (p_ == end_ || *p_ < '0' || *p_ > '9') return false;
    while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
  }
  return true;
}

bool scanner::scan_literal(std::string_view word) {
  if (static_cast<std::size_t>(end_ - p_) < word.size()) return false;
  if (std::memcmp(p_, word.data(), word.size()) != 0) return false;
  p_ += word.size();
  return true;
}

bool scanner::scan_value(int depth) {
  if (p_ == end_) return false;
  switch (*p_) {
    case '{':
      return scan_container(depth + 1, true);
    case '[':
      return scan_container(depth + 1, false);
    case '"': {
      std::string_view raw;
      bool escaped;
      return scan_string(raw, escaped);
    }
    case 't':
      return scan_literal("true");
    case 'f':
      return scan_literal("false");
    case 'n':
      return scan_literal("null");
    default:
      return scan_number();
  }
}

bool scanner::scan_container(int depth, bool object) {
  if (depth > max_json_depth) return false;
  ++p_;  // opening bracket
  skip_ws();
  char close = object ? '}' : ']';
  if (p_ != end_ && *p_ == static_cast<unsigned char>(close)) {
    ++p_;
    return true;
  }
  while (true) {
    if (object) {
      std::string_view raw;
      bool escaped;
      if (!scan_string(raw, escaped)) return false;
      skip_ws();
      if (!expect(':')) return false;
      skip_ws();
    }
    if (!scan_value(depth)) return false;
    bool more = false;
    if (!scan_separator(close, more)) return false;
    if (!more) return true;
  }
}

bool scanner::scan_separator(char close, bool& more) {
  skip_ws();
  if (p_ == end_) return false;
  more = *p_ == ',';
  if (!more) return expect(close);
  ++p_;
  skip_ws();
  return true;
}

bool scanner::parse_message(client_message& out) {
  out = client_message{};
  skip_ws();
  if (!expect('{')) return false;
  skip_ws();
  bool seen_type = false, seen_target = false, seen_device = false, seen_secret = false;
  std::string key;
  if (p_ != end_ && *p_ == '}') {
    ++p_;
  } else {
    while (true) {
      std::string_view raw;
      bool escaped;
      if (!scan_string(raw, escaped)) return false;
      std::string_view name = raw;
      if (escaped) {
        decode(raw, true, key);
        name = key;
      }
      skip_ws();
      if (!expect(':')) return false;
      skip_ws();

      auto string_member = [&](string_field& field, bool& seen) {
        if (seen) return false;  // a repeated member is ambiguous: refuse it
        seen = true;
        if (p_ != end_ && *p_ == '"') {
          std::string_view v;
          bool esc;
          if (!scan_string(v, esc)) return false;
          field.st = string_field::state::text;
          decode(v, esc, field.value);
          return true;
        }
        field.st = string_field::state::wrong_type;
        return scan_value(1);
      };

      if (name == "type") {
        if (seen_type) return false;
        seen_type = true;
        if (p_ != end_ && *p_ == '"') {
          std::string_view v;
          bool esc;
          if (!scan_string(v, esc)) return false;
          std::string decoded;
          if (esc) {
            decode(v, true, decoded);
            v = decoded;
          }
          out.has_type = true;
          out.type = lookup_type(v);
        } else if (!scan_value(1)) {
          return false;
        }
      } else if (name == "targetId") {
        if (!string_member(out.target_id, seen_target)) return false;
      } else if (name == "deviceId") {
        if (!string_member(out.device_id, seen_device)) return false;
      } else if (name == "secret") {
        if (!string_member(out.secret, seen_secret)) return false;
      } else if (name == "data") {
        if (out.has_data) return false;
        auto const* start = p_;
        if (!scan_value(1)) return false;
        out.has_data = true;
        out.data =
            std::string_view(reinterpret_cast<char const*>(start), static_cast<std::size_t>(p_ - start));
      } else {
        if (!scan_value(1)) return false;
      }
      bool more = false;
      if (!scan_separator('}', more)) return false;
      if (!more) break;
    }
  }
  skip_ws();
  return p_ == end_;
}

}  // namespace

std::string_view type_name(msg_type t) {
  for (auto const& e : type_table)
    if (e.type == t) return e.name;
  return {};
}

parse_status parse_client_message(std::string_view text, client_message& out) {
  scanner s(text);
  if (!s.parse_message(out)) {
    out = client_message{};
    return parse_status::malformed;
  }
  return parse_status::ok;
}

bool is_device_id(std::string_view s) {
  if (s.size() != 9) return false;
  for (unsigned char c : s)
    if (!is_alnum(c)) return false;
  return true;
}

bool is_device_secret(std::string_view s) {
  if (s.empty() || s.size() > 64) return false;
  for (unsigned char c : s)
    if (!is_alnum(c)) return false;
  return true;
}

namespace {
constexpr std::string_view alphabet = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
}

std::uint64_t device_key(std::string_view id) {
  std::uint64_t k = 0;
  for (unsigned char c : id) {
    std::uint64_t d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (c >= 'a' && c <= 'z')
      d = 10 + (c - 'a');
    else
      d = 36 + (c - 'A');
    k = k * 62 + d;
  }
  return k;
}

std::string device_id_from_key(std::uint64_t key) {
  std::string s(9, '0');
  for (int i = 8; i >= 0; --i) {
    s[static_cast<std::size_t>(i)] = alphabet[key % 62];
    key /= 62;
  }
  return s;
}

std::string make_relayed(msg_type t, std::string_view from_id, std::string_view data_raw, bool has_data) {
  auto name = type_name(t);
  std::string out;
  // Room for the frame header too: the session prepends it in place.
  out.reserve(50 + name.size() + from_id.size() + (has_data ? data_raw.size() : 4));
  out += R"({"type":")";
  out += name;
  out += R"(","fromId":)";
  append_json_string(out, from_id);
  out += R"(,"data":)";
  if (has_data)
    out += data_raw;
  else
    out += "null";
  out += '}';
  return out;
}

namespace {
// An error message up to its closing brace.
std::string error_opening(std::string_view message) {
  std::string out = R"({"type":"error","message":)";
  append_json_string(out, message);
  return out;
}
}  // namespace

std::string make_error(std::string_view message) {
  return error_opening(message) + '}';
}

std::string make_error(std::string_view message, std::string_view target_id) {
  std::string out = error_opening(message);
  out += R"(,"targetId":)";
  append_json_string(out, target_id);
  out += '}';
  return out;
}

std::string make_online_status(std::string_view target_id, bool online) {
  std::string out = R"({"type":"online-status","targetId":)";
  append_json_string(out, target_id);
  out += online ? R"(,"online":true})" : R"(,"online":false})";
  return out;
}

std::string make_registered(std::string_view device_id) {
  std::string out = R"({"type":"registered","deviceId":)";
  append_json_string(out, device_id);
  out += '}';
  return out;
}

std::string_view pong_message() {
  return R"({"type":"pong"})";
}
std::string_view id_collision_message() {
  return R"({"type":"id-collision"})";
}

}  // namespace orvanta
