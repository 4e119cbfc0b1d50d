#include "bridge/json_reader.h"

#include <limits>
#include <utility>

namespace orvanta::json {

const Value* Value::find(std::string_view key) const {
  const Value* found = nullptr;
  for (const auto& [name, value] : members) {
    if (name == key) found = &value;
  }
  return found;
}

namespace {

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  Result<Value, ParseError> parse_document() {
    skip_whitespace();
    Value value;
    if (!parse_value(value, 0)) return error();
    skip_whitespace();
    if (pos_ != text_.size()) {
      fail("unexpected text after the JSON value");
      return error();
    }
    return value;
  }

 private:
  ParseError error() const { return ParseError{error_offset_, error_message_}; }

  bool fail(std::string message) {
    if (error_message_.empty()) {
      error_message_ = std::move(message);
      error_offset_ = pos_;
    }
    return false;
  }

  bool at_end() const { return pos_ >= text_.size(); }
  char peek() const { return text_[pos_]; }

  void skip_whitespace() {
    while (!at_end()) {
      const char c = peek();
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
      ++pos_;
    }
  }

  bool parse_literal(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word) return fail("invalid literal");
    pos_ += word.size();
    return true;
  }

  bool parse_value(Value& out, int depth) {
    if (at_end()) return fail("unexpected end of input");
    switch (peek()) {
      case '{':
        return parse_object(out, depth + 1);
      case '[':
        return parse_array(out, depth + 1);
      case '"':
        out.kind = Kind::String;
        return parse_string(out.text);
      case 't':
        out.kind = Kind::Boolean;
        out.boolean = true;
        return parse_literal("true");
      case 'f':
        out.kind = Kind::Boolean;
        out.boolean = false;
        return parse_literal("false");
      case 'n':
        out.kind = Kind::Null;
        return parse_literal("null");
      default:
        if (peek() == '-' || (peek() >= '0' && peek() <= '9')) {
          out.kind = Kind::Number;
          return parse_number(out.number);
        }
        return fail("unexpected character");
    }
  }

  bool parse_object(Value& out, int depth) {
    if (depth > kMaxDepth) return fail("nesting too deep");
    out.kind = Kind::Object;
    return parse_items('}', [&] {
      if (at_end() || peek() != '"') return fail("expected a string key");
      std::string key;
      if (!parse_string(key)) return false;
      skip_whitespace();
      if (at_end() || peek() != ':') return fail("expected ':'");
      ++pos_;
      skip_whitespace();
      Value member;
      if (!parse_value(member, depth)) return false;
      out.members.push_back(Member{std::move(key), std::move(member)});
      return true;
    });
  }

  bool parse_array(Value& out, int depth) {
    if (depth > kMaxDepth) return fail("nesting too deep");
    out.kind = Kind::Array;
    return parse_items(']', [&] {
      Value element;
      if (!parse_value(element, depth)) return false;
      out.elements.push_back(std::move(element));
      return true;
    });
  }

  // The comma-separated items of an object or an array, from its opening bracket
  // through `close`; `parse_item` reads one item.
  template <typename ParseItem>
  bool parse_items(char close, ParseItem parse_item) {
    ++pos_;  // the opening bracket
    skip_whitespace();
    if (!at_end() && peek() == close) {
      ++pos_;
      return true;
    }
    for (;;) {
      skip_whitespace();
      if (!parse_item()) return false;
      skip_whitespace();
      if (at_end()) return fail("unexpected end of input");
      if (peek() == ',') {
        ++pos_;
        continue;
      }
      if (peek() == close) {
        ++pos_;
        return true;
      }
      return fail(std::string("expected ',' or '") + close + "'");
    }
  }

  bool parse_number(std::string& out) {
    const std::size_t start = pos_;
    auto digits = [this] {
      const std::size_t from = pos_;
      while (!at_end() && peek() >= '0' && peek() <= '9') ++pos_;
      return pos_ - from;
    };
    if (peek() == '-') ++pos_;
    if (at_end()) return fail("invalid number");
    if (peek() == '0') {
      ++pos_;
    } else if (digits() == 0) {
      return fail("invalid number");
    }
    if (!at_end() && peek() == '.') {
      ++pos_;
      if (digits() == 0) return fail("invalid number");
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      ++pos_;
      if (!at_end() && (peek() == '+' || peek() == '-')) ++pos_;
      if (digits() == 0) return fail("invalid number");
    }
    out.assign(text_.substr(start, pos_ - start));
    return true;
  }

  static int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  bool parse_hex4(std::uint32_t& out) {
    if (text_.size() - pos_ < 4) return fail("invalid \\u escape");
    out = 0;
    for (int i = 0; i < 4; ++i) {
      const int v = hex_value(text_[pos_ + i]);
      if (v < 0) return fail("invalid \\u escape");
      out = out * 16 + static_cast<std::uint32_t>(v);
    }
    pos_ += 4;
    return true;
  }

  // The length of the well-formed UTF-8 sequence (RFC 3629) at the start of `s`, or 0:
  // no overlong forms, no surrogates, nothing above U+10FFFF. Callers of the reader
  // decode its strings as UTF-8 without checking again.
  static std::size_t utf8_sequence_length(std::string_view s) {
    const auto byte = [&](std::size_t i) { return i < s.size() ? static_cast<unsigned char>(s[i]) : 0u; };
    const unsigned lead = byte(0);
    const auto tail = [&](std::size_t i) { return (byte(i) & 0xC0) == 0x80; };
    if (lead >= 0xC2 && lead <= 0xDF) return tail(1) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
      const unsigned second = byte(1);
      const bool ok = lead == 0xE0   ? second >= 0xA0 && second <= 0xBF
                      : lead == 0xED ? second >= 0x80 && second <= 0x9F
                                     : tail(1);
      return ok && tail(2) ? 3 : 0;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
      const unsigned second = byte(1);
      const bool ok = lead == 0xF0   ? second >= 0x90 && second <= 0xBF
                      : lead == 0xF4 ? second >= 0x80 && second <= 0x8F
                                     : tail(1);
      return ok && tail(2) && tail(3) ? 4 : 0;
    }
    return 0;
  }

  static void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  bool parse_string(std::string& out) {
    ++pos_;  // opening quote
    for (;;) {
      if (at_end()) return fail("unterminated string");
      const char c = peek();
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (static_cast<unsigned char>(c) < 0x20) return fail("control character in string");
      if (static_cast<unsigned char>(c) >= 0x80) {
        const std::size_t length = utf8_sequence_length(text_.substr(pos_));
        if (length == 0) return fail("invalid UTF-8 in string");
        out += text_.substr(pos_, length);
        pos_ += length;
        continue;
      }
      if (c != '\\') {
        out += c;
        ++pos_;
        continue;
      }
      ++pos_;
      if (at_end()) return fail("unterminated string");
      const char escape = peek();
      ++pos_;
      switch (escape) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          std::uint32_t unit = 0;
          if (!parse_hex4(unit)) return false;
          // A surrogate pair becomes one code point; an unpaired surrogate (valid JSON,
          // but not a character) becomes U+FFFD so that the text stays valid UTF-8.
          if (unit >= 0xD800 && unit <= 0xDBFF && text_.substr(pos_, 2) == "\\u") {
            const std::size_t save = pos_;
            pos_ += 2;
            std::uint32_t low = 0;
            if (!parse_hex4(low)) return false;
            if (low >= 0xDC00 && low <= 0xDFFF) {
              append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
              break;
            }
            pos_ = save;
          }
          append_utf8(out, (unit >= 0xD800 && unit <= 0xDFFF) ? 0xFFFD : unit);
          break;
        }
        default:
          --pos_;
          return fail("invalid escape");
      }
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::string error_message_;
  std::size_t error_offset_ = 0;
};

}  // namespace

Result<Value, ParseError> parse(std::string_view text) {
  return Parser(text).parse_document();
}

bool is_integer_literal(std::string_view literal) {
  return literal.find_first_of(".eE") == std::string_view::npos;
}

std::optional<std::int32_t> int32_from_literal(std::string_view literal) {
  if (literal.empty() || !is_integer_literal(literal)) return std::nullopt;
  const bool negative = literal.front() == '-';
  if (negative) literal.remove_prefix(1);
  if (literal.empty()) return std::nullopt;
  // Magnitudes up to 2^31 (the negative limit); a longer literal is out of range at once.
  constexpr std::int64_t kLimit = std::int64_t{1} << 31;
  std::int64_t magnitude = 0;
  for (const char c : literal) {
    if (c < '0' || c > '9') return std::nullopt;
    magnitude = magnitude * 10 + (c - '0');
    if (magnitude > kLimit) return std::nullopt;
  }
  if (negative) return static_cast<std::int32_t>(-magnitude);
  if (magnitude > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
  return static_cast<std::int32_t>(magnitude);
}

std::string_view describe(Kind kind) {
  switch (kind) {
    case Kind::Null:
      return "null";
    case Kind::Boolean:
      return "a boolean";
    case Kind::Number:
      return "a number";
    case Kind::String:
      return "a string";
    case Kind::Array:
      return "an array";
    case Kind::Object:
      return "an object";
  }
  return "a value";
}

}  // namespace orvanta::json
