#include "bridge/commands.h"

#include <optional>

#include "bridge/json_reader.h"

namespace orvanta::bridge {
namespace {

constexpr std::size_t kMaxEchoedLiteral = 40;

std::string shorten(std::string_view literal) {
  if (literal.size() <= kMaxEchoedLiteral) return std::string(literal);
  return std::string(literal.substr(0, kMaxEchoedLiteral)) + "...";
}

// Decodes the named arguments of one command in order; the first failure wins.
class ArgumentReader {
 public:
  ArgumentReader(std::string_view command, const json::Value& args) : command_(command), args_(args) {}

  std::optional<std::int32_t> int32(std::string_view key) {
    const json::Value* value = required(key);
    if (!value) return std::nullopt;
    if (value->kind != json::Kind::Number) {
      refuse(key, "expected an integer, found " + std::string(json::describe(value->kind)));
      return std::nullopt;
    }
    if (!json::is_integer_literal(value->number)) {
      refuse(key, "expected an integer, found the number " + shorten(value->number) +
                      " (written with a fraction or an exponent)");
      return std::nullopt;
    }
    const auto result = json::int32_from_literal(value->number);
    if (!result) {
      refuse(key, "the integer " + shorten(value->number) + " is outside the signed 32-bit range");
      return std::nullopt;
    }
    return result;
  }

  std::optional<std::string> string(std::string_view key) {
    const json::Value* value = required(key);
    if (!value) return std::nullopt;
    if (value->kind != json::Kind::String) {
      refuse(key, "expected a string, found " + std::string(json::describe(value->kind)));
      return std::nullopt;
    }
    return value->text;
  }

  Failure failure() const { return {Failure::Kind::InvalidArguments, message_}; }

 private:
  const json::Value* required(std::string_view key) {
    const json::Value* value = args_.find(key);
    if (!value) refuse(key, "missing required key");
    return value;
  }

  void refuse(std::string_view key, const std::string& reason) {
    message_ =
        "invalid argument `" + std::string(key) + "` for command `" + std::string(command_) + "`: " + reason;
  }

  std::string_view command_;
  const json::Value& args_;
  std::string message_;
};

enum class Name { StartCapture, StopCapture, MouseMove, MouseClick, KeyPress };

std::optional<Name> lookup(std::string_view name) {
  if (name == "start_capture") return Name::StartCapture;
  if (name == "stop_capture") return Name::StopCapture;
  if (name == "mouse_move") return Name::MouseMove;
  if (name == "mouse_click") return Name::MouseClick;
  if (name == "key_press") return Name::KeyPress;
  return std::nullopt;
}

template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};

}  // namespace

Result<Command, Failure> decode(std::string_view name, std::string_view args_json) {
  const auto known = lookup(name);
  if (!known) return Failure{Failure::Kind::NotFound, "command " + std::string(name) + " not found"};

  const auto args = json::parse(args_json);
  if (!args) {
    return Failure{Failure::Kind::InvalidArguments, "invalid arguments for command `" + std::string(name) +
                                                        "`: " + args.error().message + " at offset " +
                                                        std::to_string(args.error().offset)};
  }
  if (args->kind != json::Kind::Object) {
    return Failure{Failure::Kind::InvalidArguments, "invalid arguments for command `" + std::string(name) +
                                                        "`: expected a JSON object, found " +
                                                        std::string(json::describe(args->kind))};
  }

  ArgumentReader reader(name, *args);
  switch (*known) {
    case Name::StartCapture:
      return Command{StartCapture{}};
    case Name::StopCapture:
      return Command{StopCapture{}};
    case Name::MouseMove: {
      const auto x = reader.int32("x");
      if (!x) return reader.failure();
      const auto y = reader.int32("y");
      if (!y) return reader.failure();
      return Command{MouseMove{*x, *y}};
    }
    case Name::MouseClick: {
      auto button = reader.string("button");
      if (!button) return reader.failure();
      return Command{MouseClick{std::move(*button)}};
    }
    case Name::KeyPress: {
      auto key = reader.string("keyStr");
      if (!key) return reader.failure();
      return Command{KeyPress{std::move(*key)}};
    }
  }
  return Failure{Failure::Kind::NotFound, "command " + std::string(name) + " not found"};
}

Reply invoke(Services& services, std::string_view name, std::string_view args_json) {
  const auto decoded = decode(name, args_json);
  if (!decoded) return Error{decoded.error().message};

  std::visit(Overloaded{
                 [&](const StartCapture&) { start_capture(services.capture, services.emit_frame); },
                 [&](const StopCapture&) { stop_capture(services.capture); },
                 [&](const MouseMove& c) { mouse_move(services.input, c.x, c.y); },
                 [&](const MouseClick& c) { mouse_click(services.input, c.button); },
                 [&](const KeyPress& c) { key_press(services.input, c.key_str); },
             },
             *decoded);
  return std::string("null");
}

}  // namespace orvanta::bridge
