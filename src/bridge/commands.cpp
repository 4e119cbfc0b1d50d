#include "bridge/commands.h"

#include <optional>

#include "base/json_string.h"
#include "base/overloaded.h"
#include "bridge/json_reader.h"
#include "input/key_tables.h"

namespace orvanta::bridge {
namespace {

constexpr std::size_t kMaxEchoedLiteral = 40;
const Reply kNull = std::string("null");

std::string acceleration_json(const HardwareAcceleration& state) {
  return std::string("{\"enabled\":") + (state.enabled ? "true" : "false") +
         ",\"active\":" + (state.active ? "true" : "false") + "}";
}

std::string shorten(std::string_view literal) {
  if (literal.size() <= kMaxEchoedLiteral) return std::string(literal);
  return std::string(literal.substr(0, kMaxEchoedLiteral)) + "...";
}

// Decodes the named arguments of one command in order; the first failure wins.
class ArgumentReader {
 public:
  ArgumentReader(std::string_view command, const json::Value& args) : command_(command), args_(args) {}

  std::optional<std::int32_t> int32(std::string_view key) {
    const json::Value* value = required(key, json::Kind::Number, "an integer");
    if (!value) return std::nullopt;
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
    const json::Value* value = required(key, json::Kind::String, "a string");
    if (!value) return std::nullopt;
    return value->text;
  }

  // A string of at most `limit` bytes.
  std::optional<std::string> string(std::string_view key, std::size_t limit) {
    auto value = string(key);
    if (value && value->size() > limit) {
      refuse(key, "the text is longer than " + std::to_string(limit) + " bytes");
      return std::nullopt;
    }
    return value;
  }

  std::optional<bool> boolean(std::string_view key) {
    const json::Value* value = required(key, json::Kind::Boolean, "a boolean");
    if (!value) return std::nullopt;
    return value->boolean;
  }

  // A UTF-8 string of at most `limit` characters (code points).
  std::optional<std::string> short_string(std::string_view key, std::size_t limit) {
    auto utf8 = string(key);
    if (!utf8) return std::nullopt;
    std::size_t characters = 0;
    for (const char byte : *utf8) {
      if ((static_cast<unsigned char>(byte) & 0xC0) != 0x80) ++characters;
    }
    if (characters > limit) {
      refuse(key, "the text is longer than " + std::to_string(limit) + " characters");
      return std::nullopt;
    }
    return utf8;
  }

  // A string of at most `limit` characters, as code points (the reader hands out valid UTF-8).
  std::optional<std::u32string> text(std::string_view key, std::size_t limit) {
    const auto utf8 = string(key);
    if (!utf8) return std::nullopt;
    std::u32string out;
    for (std::size_t i = 0; i < utf8->size();) {
      const auto lead = static_cast<unsigned char>((*utf8)[i]);
      const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
      char32_t c = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
      for (std::size_t k = 1; k < length && i + k < utf8->size(); ++k) {
        c = (c << 6) | (static_cast<unsigned char>((*utf8)[i + k]) & 0x3F);
      }
      out.push_back(c);
      i += length;
      if (out.size() > limit) {
        refuse(key, "the text is longer than " + std::to_string(limit) + " characters");
        return std::nullopt;
      }
    }
    return out;
  }

  Failure failure() const { return {Failure::Kind::InvalidArguments, message_}; }

 private:
  // The value at `key` when it is there and of that kind; null after a refusal.
  const json::Value* required(std::string_view key, json::Kind kind, std::string_view expected) {
    const json::Value* value = args_.find(key);
    if (!value) {
      refuse(key, "missing required key");
    } else if (value->kind != kind) {
      refuse(key,
             "expected " + std::string(expected) + ", found " + std::string(json::describe(value->kind)));
      return nullptr;
    }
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

// The command of one argument, or the reader's refusal of it.
template <typename C, typename Value>
Result<Command, Failure> command_of(const ArgumentReader& reader, std::optional<Value> value) {
  if (!value) return reader.failure();
  return Command{C{std::move(*value)}};
}

enum class Name {
  StartCapture,
  StopCapture,
  MouseMove,
  MouseClick,
  KeyPress,
  MouseDown,
  MouseUp,
  MouseWheel,
  KeyDown,
  KeyUp,
  TypeText,
  ReleaseInput,
  ScreenGeometry,
  GrabKeyboard,
  GetHardwareAcceleration,
  SetHardwareAcceleration,
  Attention,
  ClipboardRead,
  ClipboardWrite,
};

std::optional<Name> lookup(std::string_view name) {
  static constexpr std::pair<std::string_view, Name> kNames[] = {
      {"start_capture", Name::StartCapture},
      {"stop_capture", Name::StopCapture},
      {"mouse_move", Name::MouseMove},
      {"mouse_click", Name::MouseClick},
      {"key_press", Name::KeyPress},
      {"mouse_down", Name::MouseDown},
      {"mouse_up", Name::MouseUp},
      {"mouse_wheel", Name::MouseWheel},
      {"key_down", Name::KeyDown},
      {"key_up", Name::KeyUp},
      {"type_text", Name::TypeText},
      {"release_input", Name::ReleaseInput},
      {"screen_geometry", Name::ScreenGeometry},
      {"grab_keyboard", Name::GrabKeyboard},
      {"get_hardware_acceleration", Name::GetHardwareAcceleration},
      {"set_hardware_acceleration", Name::SetHardwareAcceleration},
      {"attention", Name::Attention},
      {"clipboard_read", Name::ClipboardRead},
      {"clipboard_write", Name::ClipboardWrite},
  };
  for (const auto& [text, known] : kNames) {
    if (name == text) return known;
  }
  return std::nullopt;
}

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
    case Name::MouseClick:
      return command_of<MouseClick>(reader, reader.string("button"));
    case Name::KeyPress:
      return command_of<KeyPress>(reader, reader.string("keyStr"));
    case Name::MouseDown:
      return command_of<MouseDown>(reader, reader.string("button"));
    case Name::MouseUp:
      return command_of<MouseUp>(reader, reader.string("button"));
    case Name::MouseWheel: {
      const auto dx = reader.int32("deltaX");
      if (!dx) return reader.failure();
      const auto dy = reader.int32("deltaY");
      if (!dy) return reader.failure();
      return Command{MouseWheel{*dx, *dy}};
    }
    case Name::KeyDown:
      return command_of<KeyDown>(reader, reader.string("code"));
    case Name::KeyUp:
      return command_of<KeyUp>(reader, reader.string("code"));
    case Name::TypeText:
      return command_of<TypeText>(reader, reader.text("text", kMaxTypedCharacters));
    case Name::ReleaseInput:
      return Command{ReleaseInput{}};
    case Name::ScreenGeometry:
      return Command{ScreenGeometry{}};
    case Name::GrabKeyboard:
      return command_of<GrabKeyboard>(reader, reader.boolean("grab"));
    case Name::GetHardwareAcceleration:
      return Command{GetHardwareAcceleration{}};
    case Name::SetHardwareAcceleration:
      return command_of<SetHardwareAcceleration>(reader, reader.boolean("enabled"));
    case Name::Attention: {
      auto title = reader.short_string("title", kMaxAttentionTitle);
      if (!title) return reader.failure();
      auto body = reader.short_string("body", kMaxAttentionBody);
      if (!body) return reader.failure();
      return Command{Attention{std::move(*title), std::move(*body)}};
    }
    case Name::ClipboardRead:
      return Command{ClipboardRead{}};
    case Name::ClipboardWrite:
      return command_of<ClipboardWrite>(reader, reader.string("text", kMaxClipboardBytes));
  }
  return Failure{Failure::Kind::NotFound, "command " + std::string(name) + " not found"};
}

Reply invoke(Services& services, std::string_view name, std::string_view args_json) {
  const auto decoded = decode(name, args_json);
  if (!decoded) return Error{decoded.error().message};

  InputState& input = services.input;
  return std::visit(
      Overloaded{
          [&](const StartCapture&) {
            start_capture(services.capture, services.shell.emit_frame);
            return kNull;
          },
          [&](const StopCapture&) {
            stop_capture(services.capture);
            return kNull;
          },
          [&](const MouseMove& c) {
            mouse_move(input, c.x, c.y);
            return kNull;
          },
          [&](const MouseClick& c) {
            mouse_click(input, c.button);
            return kNull;
          },
          [&](const KeyPress& c) {
            key_press(input, c.key_str);
            return kNull;
          },
          [&](const MouseDown& c) {
            if (const auto button = input::held_button_from_name(c.button)) input.press_button(*button, true);
            return kNull;
          },
          [&](const MouseUp& c) {
            if (const auto button = input::held_button_from_name(c.button))
              input.press_button(*button, false);
            return kNull;
          },
          [&](const MouseWheel& c) {
            input.scroll(c.delta_x, c.delta_y);
            return kNull;
          },
          [&](const KeyDown& c) {
            input.press_key(c.code, true);
            return kNull;
          },
          [&](const KeyUp& c) {
            input.press_key(c.code, false);
            return kNull;
          },
          [&](const TypeText& c) {
            input.type_text(c.text);
            return kNull;
          },
          [&](const ReleaseInput&) {
            input.release_all();
            return kNull;
          },
          [&](const ScreenGeometry&) -> Reply {
            const auto area = input.primary_area();
            if (!area) return Error{"the screen's geometry is not available: " + area.error().message};
            // In the coordinates mouse_move takes, whose origin is the primary display's
            // corner.
            return "{\"x\":0,\"y\":0,\"width\":" + std::to_string(area->width) +
                   ",\"height\":" + std::to_string(area->height) + "}";
          },
          [&](const GrabKeyboard& c) -> Reply {
            if (!services.shell.grab_keyboard) return Error{"this window cannot grab the keyboard"};
            if (const auto done = services.shell.grab_keyboard(c.grab); !done) return done.error();
            return kNull;
          },
          [&](const GetHardwareAcceleration&) -> Reply {
            if (!services.shell.hardware_acceleration)
              return Error{"hardware acceleration cannot be switched here"};
            return acceleration_json(services.shell.hardware_acceleration());
          },
          [&](const SetHardwareAcceleration& c) -> Reply {
            if (!services.shell.hardware_acceleration || !services.shell.set_hardware_acceleration)
              return Error{"hardware acceleration cannot be switched here"};
            if (const auto done = services.shell.set_hardware_acceleration(c.enabled); !done)
              return done.error();
            return acceleration_json(services.shell.hardware_acceleration());
          },
          [&](const Attention& c) -> Reply {
            if (!services.shell.attention) return Error{"this window cannot ask for attention"};
            if (const auto done = services.shell.attention(c.title, c.body); !done) return done.error();
            return kNull;
          },
          [&](const ClipboardRead&) -> Reply {
            if (!services.shell.read_clipboard) return Error{"this window has no clipboard"};
            const auto text = services.shell.read_clipboard();
            if (!text) return text.error();
            std::string json;
            append_json_string(json, *text);
            return json;
          },
          [&](const ClipboardWrite& c) -> Reply {
            if (!services.shell.write_clipboard) return Error{"this window has no clipboard"};
            if (const auto done = services.shell.write_clipboard(c.text); !done) return done.error();
            return kNull;
          },
      },
      *decoded);
}

}  // namespace orvanta::bridge
