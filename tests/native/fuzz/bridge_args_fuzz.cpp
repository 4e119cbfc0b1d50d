// libFuzzer target for the command bridge's argument decoding: the page's (and so
// a partner's) arguments go through the strict JSON reader and the per-command
// readers. The first byte picks the command name, the rest is the argument text.
// Beyond "no crash, no undefined behaviour" it checks what callers rely on:
// - a parsed document holds only valid UTF-8, nests at most kMaxDepth deep, and
//   written out again reads back as the same document;
// - an integer literal's 32-bit value agrees with strtoll;
// - unknown names are NotFound; arguments that are no object are refused;
// - decoded numbers are the literals' values, typed text is valid code points
//   within the limit.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "bridge/commands.h"
#include "bridge/json_reader.h"
#include "fuzz_check.h"

using namespace orvanta;

using orvanta::fuzz::check;

namespace {

// Each input is checked from two sides. The argument text is parsed on its own, and an accepted
// document is written out, parsed and written again to compare the two texts. Then the bridge
// decodes the same text, and its verdict must agree with that parse: an unknown name or a
// non-object is refused with the right kind, and decoded integers match the literals found in the
// document. The helpers judge UTF-8 and integer ranges by their own means, so a mistake in the
// reader isn't repeated in its check.
constexpr std::string_view kNames[] = {
    "start_capture",   "stop_capture",  "mouse_move", "mouse_click", "key_press", "mouse_down",
    "mouse_up",        "mouse_wheel",   "key_down",   "key_up",      "type_text", "release_input",
    "screen_geometry", "grab_keyboard", "Mouse_move", "mouse_move ",
};
// The first 14 names must be real commands; indexes 14 and 15 differ from one only by a capital or
// a trailing space. A new command goes before those two, with this count raised.
constexpr std::size_t kKnownNames = 14;

// Surrogates, D800 to DFFF, are refused because they aren't characters by themselves.
bool valid_scalar(std::uint32_t c) {
  return c < 0x110000 && !(c >= 0xD800 && c <= 0xDFFF);
}

bool valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto lead = static_cast<unsigned char>(s[i]);
    std::size_t length;
    std::uint32_t c;
    // The lead byte fixes the length. C0, C1 and F5 upwards match no branch, since they can't
    // begin a valid sequence.
    if (lead < 0x80) {
      length = 1, c = lead;
    } else if (lead >= 0xC2 && lead < 0xE0) {
      length = 2, c = lead & 0x1F;
    } else if (lead >= 0xE0 && lead < 0xF0) {
      length = 3, c = lead & 0x0F;
    } else if (lead >= 0xF0 && lead < 0xF5) {
      length = 4, c = lead & 0x07;
    } else {
      return false;
    }
    // A sequence cut off by the end of the text is refused before its missing bytes are read.
    if (i + length > s.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(s[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      c = (c << 6) | (next & 0x3F);
    }
    // Indexed by length, this rejects overlong forms: E0 80 80 has length 3 but gives 0, below
    // 0x800.
    const std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < smallest[length] || !valid_scalar(c)) return false;
    i += length;
  }
  return true;
}

void write_string(std::string& out, std::string_view s) {
  out += '"';
  for (const char ch : s) {
    if (ch == '"' || ch == '\\') {
      out += '\\', out += ch;
    } else if (static_cast<unsigned char>(ch) < 0x20) {
      char escaped[8];
      // The result takes six characters and a terminator, which fits the eight bytes.
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(ch));
      out += escaped;
    } else {
      out += ch;
    }
  }
  out += '"';
}

// Writes the document back as JSON text, checking the reader's promises on the way.
void write(std::string& out, const json::Value& v, int depth) {
  // The root counts as depth 0, and arrays and objects pass depth + 1 to what they hold.
  check(depth <= json::kMaxDepth, "nesting within kMaxDepth");
  switch (v.kind) {
    case json::Kind::Null:
      out += "null";
      return;
    case json::Kind::Boolean:
      out += v.boolean ? "true" : "false";
      return;
    case json::Kind::Number:
      // The literal is copied unconverted, so rounding can't disturb the round trip.
      out += v.number;
      return;
    case json::Kind::String:
      check(valid_utf8(v.text), "string is valid UTF-8");
      write_string(out, v.text);
      return;
    case json::Kind::Array:
      out += '[';
      for (std::size_t i = 0; i < v.elements.size(); ++i) {
        if (i > 0) out += ',';
        write(out, v.elements[i], depth + 1);
      }
      out += ']';
      return;
    case json::Kind::Object:
      out += '{';
      for (std::size_t i = 0; i < v.members.size(); ++i) {
        if (i > 0) out += ',';
        check(valid_utf8(v.members[i].name), "member name is valid UTF-8");
        write_string(out, v.members[i].name);
        out += ':';
        write(out, v.members[i].value, depth + 1);
      }
      out += '}';
      return;
  }
}

void check_literal(std::string_view literal) {
  if (!json::is_integer_literal(literal)) return;
  // strtoll needs a terminated string, which a view doesn't promise.
  const std::string text(literal);
  // strtoll sets errno on overflow but doesn't clear it on success, so an old value would look
  // like a failure.
  errno = 0;
  const long long wide = std::strtoll(text.c_str(), nullptr, 10);
  const bool fits = errno == 0 && wide >= INT32_MIN && wide <= INT32_MAX;
  const auto narrow = json::int32_from_literal(literal);
  // For 2147483648 strtoll succeeds but `fits` is false, so the reader must return nothing.
  check(narrow.has_value() == fits, "int32 range agrees with strtoll");
  if (narrow) check(*narrow == wide, "int32 value agrees with strtoll");
}

void check_numbers(const json::Value& v) {
  if (v.kind == json::Kind::Number) check_literal(v.number);
  for (const auto& element : v.elements) check_numbers(element);
  for (const auto& member : v.members) check_numbers(member.value);
}

void check_int_argument(const json::Value& args, std::string_view key, std::int32_t decoded) {
  const json::Value* value = args.find(key);
  check(value && value->kind == json::Kind::Number, "decoded integer came from a number");
  // An empty optional compares unequal to any number, so a literal out of range fails here too.
  check(json::int32_from_literal(value->number) == decoded, "decoded integer is the literal's value");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Without a first byte there is no name to pick. A single byte is enough and means empty
  // arguments.
  if (size == 0) return 0;
  const std::size_t pick = data[0] % std::size(kNames);
  const std::string_view name = kNames[pick];
  const std::string_view args_text(reinterpret_cast<const char*>(data + 1), size - 1);

  const auto parsed = json::parse(args_text);
  if (parsed) {
    std::string written;
    write(written, *parsed, 0);
    const auto again = json::parse(written);
    check(static_cast<bool>(again), "the written document parses");
    std::string rewritten;
    write(rewritten, *again, 0);
    // The two written texts are compared, not the input, whose spacing and escapes may differ: {
    // "x" : 1 } is written as {"x":1}.
    check(rewritten == written, "the written document reads back the same");
    check_numbers(*parsed);
  } else {
    check(parsed.error().offset <= args_text.size(), "error offset within the text");
  }

  const auto decoded = bridge::decode(name, args_text);
  // This comes before the look at the arguments: an unknown name must be NotFound even when its
  // arguments are broken too.
  if (pick >= kKnownNames) {
    check(!decoded && decoded.error().kind == bridge::Failure::Kind::NotFound, "unknown name is NotFound");
    return 0;
  }
  if (!parsed || parsed->kind != json::Kind::Object) {
    check(!decoded && decoded.error().kind == bridge::Failure::Kind::InvalidArguments, "non-object refused");
    return 0;
  }
  if (!decoded) {
    check(decoded.error().kind == bridge::Failure::Kind::InvalidArguments,
          "known name fails only on arguments");
    check(!decoded.error().message.empty(), "a refusal says why");
    return 0;
  }
  if (const auto* move = std::get_if<bridge::MouseMove>(&*decoded)) {
    check_int_argument(*parsed, "x", move->x);
    check_int_argument(*parsed, "y", move->y);
  } else if (const auto* wheel = std::get_if<bridge::MouseWheel>(&*decoded)) {
    check_int_argument(*parsed, "deltaX", wheel->delta_x);
    check_int_argument(*parsed, "deltaY", wheel->delta_y);
  } else if (const auto* typed = std::get_if<bridge::TypeText>(&*decoded)) {
    // The text is held as char32_t, so size() counts code points and not bytes.
    check(typed->text.size() <= bridge::kMaxTypedCharacters, "typed text within the limit");
    for (const char32_t c : typed->text) check(valid_scalar(c), "typed text is code points");
  }
  return 0;
}
