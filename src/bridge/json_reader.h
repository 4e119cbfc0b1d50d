#pragma once
// A strict JSON reader that keeps every number's literal text. The command bridge
// needs the literal: an integer argument written 100.0 or 1e2 has a whole value but
// is not an integer literal, and is refused. General-purpose parsers convert numbers
// to doubles on the way in and can no longer tell the difference.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace orvanta::json {

enum class Kind { Null, Boolean, Number, String, Array, Object };

struct Member;

struct Value {
  Kind kind = Kind::Null;
  bool boolean = false;
  std::string number;           // Number: the literal exactly as written
  std::string text;             // String: the decoded text, UTF-8
  std::vector<Value> elements;  // Array
  std::vector<Member> members;  // Object, in document order

  // Object member by key; with repeated keys the last one counts, as in JSON.parse.
  const Value* find(std::string_view key) const;
};

// A named member of an object. Not a std::pair: a pair may not hold the incomplete
// Value, and clang's standard-library checks refuse it.
struct Member {
  std::string name;
  Value value;
};

struct ParseError {
  std::size_t offset = 0;
  std::string message;
};

// Parses one JSON text (RFC 8259) with nothing but whitespace around it.
// Nesting deeper than kMaxDepth is refused rather than risking the stack.
inline constexpr int kMaxDepth = 64;
Result<Value, ParseError> parse(std::string_view text);

// True when a number literal has neither a fraction nor an exponent.
bool is_integer_literal(std::string_view literal);

// The value of an integer literal when it fits into the signed 32-bit range.
std::optional<std::int32_t> int32_from_literal(std::string_view literal);

// The name of a kind as the bridge's error texts use it ("a string", "null" ...).
std::string_view describe(Kind kind);

}  // namespace orvanta::json
