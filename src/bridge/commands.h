#pragma once
// The command bridge's native side: the five commands the page may invoke, their
// strict argument decoding, and dispatch. Qt-free, so it is unit-tested on its own;
// the shell carries invocations here and replies back to the page.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "capture/capture_state.h"
#include "input/input_state.h"

namespace orvanta::bridge {

struct StartCapture {};
struct StopCapture {};
struct MouseMove {
  std::int32_t x = 0;
  std::int32_t y = 0;
};
struct MouseClick {
  std::string button;
};
struct KeyPress {
  std::string key_str;
};
using Command = std::variant<StartCapture, StopCapture, MouseMove, MouseClick, KeyPress>;

// Why an invocation was refused. NotFound: no command has that exact name.
// InvalidArguments: a known command whose arguments do not decode; nothing ran.
struct Failure {
  enum class Kind { NotFound, InvalidArguments } kind;
  std::string message;
};

using Decoded = std::variant<Command, Failure>;

// Decodes one invocation: `name` compared exactly with the five command names,
// `args_json` the argument object as JSON text. Keys a command does not know are
// ignored, among them `appHandle` and `state`, which only the bridge supplies.
Decoded decode(std::string_view name, std::string_view args_json);

// What the bridge supplies to the commands besides the page's arguments.
struct Services {
  InputState& input;
  CaptureState& capture;
  FrameEmitter emit_frame;  // hands one frame_captured payload to the pages
};

// Result of an invocation: the JSON text the page's promise resolves with, or the
// error text it rejects with.
struct Reply {
  bool ok = false;
  std::string json;   // when ok
  std::string error;  // when not ok
};

// Decodes and, only when every argument decoded, runs the command. Runs on the
// shell's main thread, one invocation at a time.
Reply invoke(Services& services, std::string_view name, std::string_view args_json);

// The event that carries one captured frame (a Base64 JPEG text as a JSON string).
inline constexpr std::string_view kFrameCapturedEvent = "frame_captured";

// Whether `name` is a valid event name: letters, digits, '-', '/', ':' and '_'.
bool is_valid_event_name(std::string_view name);

}  // namespace orvanta::bridge
