#pragma once
// The command bridge's native side: the five commands the page may invoke, their
// strict argument decoding, and dispatch. Qt-free, so it is unit-tested on its own;
// the shell carries invocations here and replies back to the page.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "base/result.h"
#include "bridge/reply.h"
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

// Decodes one invocation: `name` compared exactly with the five command names,
// `args_json` the argument object as JSON text. Keys a command does not know are
// ignored, among them `appHandle` and `state`, which only the bridge supplies.
Result<Command, Failure> decode(std::string_view name, std::string_view args_json);

// What the bridge supplies to the commands besides the page's arguments.
struct Services {
  InputState& input;
  CaptureState& capture;
  FrameEmitter emit_frame;  // hands one frame_captured payload to the pages
};

// Decodes and, only when every argument decoded, runs the command. Runs on the
// shell's main thread, one invocation at a time.
Reply invoke(Services& services, std::string_view name, std::string_view args_json);

}  // namespace orvanta::bridge
