#pragma once
// The command bridge's native side: the commands the page may invoke, their
// strict argument decoding, and dispatch. Qt-free, so it is unit-tested on its own;
// the shell carries invocations here and replies back to the page.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>

#include "base/result.h"
#include "bridge/reply.h"
#include "capture/capture_state.h"
#include "input/input_state.h"

namespace orvanta::bridge {

struct StartCapture {
  friend bool operator==(const StartCapture&, const StartCapture&) = default;
};
struct StopCapture {
  friend bool operator==(const StopCapture&, const StopCapture&) = default;
};
struct MouseMove {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const MouseMove&, const MouseMove&) = default;
};
struct MouseClick {
  std::string button;
  friend bool operator==(const MouseClick&, const MouseClick&) = default;
};
struct KeyPress {
  std::string key_str;
  friend bool operator==(const KeyPress&, const KeyPress&) = default;
};
// Remote control beside the original five: buttons and keys held until released,
// the wheel, text, and what the page needs to map positions and keep the keyboard.
struct MouseDown {
  std::string button;
  friend bool operator==(const MouseDown&, const MouseDown&) = default;
};
struct MouseUp {
  std::string button;
  friend bool operator==(const MouseUp&, const MouseUp&) = default;
};
struct MouseWheel {
  std::int32_t delta_x = 0;
  std::int32_t delta_y = 0;
  friend bool operator==(const MouseWheel&, const MouseWheel&) = default;
};
struct KeyDown {
  std::string code;
  friend bool operator==(const KeyDown&, const KeyDown&) = default;
};
struct KeyUp {
  std::string code;
  friend bool operator==(const KeyUp&, const KeyUp&) = default;
};
struct TypeText {
  std::u32string text;
  friend bool operator==(const TypeText&, const TypeText&) = default;
};
struct ReleaseInput {
  friend bool operator==(const ReleaseInput&, const ReleaseInput&) = default;
};
struct ScreenGeometry {
  friend bool operator==(const ScreenGeometry&, const ScreenGeometry&) = default;
};
struct GrabKeyboard {
  bool grab = false;
  friend bool operator==(const GrabKeyboard&, const GrabKeyboard&) = default;
};
// The web view's hardware acceleration: read, and chosen for the next start.
struct GetHardwareAcceleration {
  friend bool operator==(const GetHardwareAcceleration&, const GetHardwareAcceleration&) = default;
};
struct SetHardwareAcceleration {
  bool enabled = true;
  friend bool operator==(const SetHardwareAcceleration&, const SetHardwareAcceleration&) = default;
};
// Something waits for the person while the window is minimised or behind others: the
// window asks the window manager for attention and the desktop shows a notification.
struct Attention {
  std::string title;
  std::string body;
  friend bool operator==(const Attention&, const Attention&) = default;
};
// The system clipboard's text, shared with a partner while it controls or is controlled.
struct ClipboardRead {
  friend bool operator==(const ClipboardRead&, const ClipboardRead&) = default;
};
struct ClipboardWrite {
  std::string text;  // UTF-8
  friend bool operator==(const ClipboardWrite&, const ClipboardWrite&) = default;
};
using Command =
    std::variant<StartCapture, StopCapture, MouseMove, MouseClick, KeyPress, MouseDown, MouseUp, MouseWheel,
                 KeyDown, KeyUp, TypeText, ReleaseInput, ScreenGeometry, GrabKeyboard,
                 GetHardwareAcceleration, SetHardwareAcceleration, Attention, ClipboardRead, ClipboardWrite>;

// type_text takes at most this many characters (Unicode code points) at a time.
inline constexpr std::size_t kMaxTypedCharacters = 256;
// A notification's title and body, in characters (Unicode code points).
inline constexpr std::size_t kMaxAttentionTitle = 120;
inline constexpr std::size_t kMaxAttentionBody = 500;
// clipboard_write takes at most this many bytes of UTF-8: what one control-channel
// frame can carry to or from a partner.
inline constexpr std::size_t kMaxClipboardBytes = 256 * 1024;

// Why an invocation was refused. NotFound: no command has that exact name.
// InvalidArguments: a known command whose arguments do not decode; nothing ran.
struct Failure {
  enum class Kind { NotFound, InvalidArguments } kind;
  std::string message;
};

// Decodes one invocation: `name` compared exactly with the command names,
// `args_json` the argument object as JSON text. Keys a command does not know are
// ignored, among them `appHandle` and `state`, which only the bridge supplies.
Result<Command, Failure> decode(std::string_view name, std::string_view args_json);

// `active`: this run of the web engine uses the GPU; `enabled`: the next start will
// (the stored choice). They differ until the application restarts.
struct HardwareAcceleration {
  bool active = true;
  bool enabled = true;
};

// What the window shell supplies to the commands.
struct ShellHooks {
  FrameEmitter emit_frame;  // hands one frame_captured payload to the pages
  // The window grabs the keyboard (true) or lets it go (false). Left empty by a
  // shell that cannot: the command then fails.
  std::function<Result<void>(bool grab)> grab_keyboard;
  // The hardware acceleration now and at the next start, and storing the choice for
  // the next start. Left empty by a shell that cannot switch it: both commands then fail.
  std::function<HardwareAcceleration()> hardware_acceleration;
  std::function<Result<void>(bool enabled)> set_hardware_acceleration;
  // Asks for the person's attention with a notification of that title and body. Left
  // empty by a shell that cannot: the command then fails. A missing notification service
  // is not a failure of the command: the shell reports it in its own log.
  std::function<Result<void>(const std::string& title, const std::string& body)> attention;
  // The system clipboard's text (empty when it holds none) and replacing it. Left
  // empty by a shell without a clipboard: both commands then fail.
  std::function<Result<std::string>()> read_clipboard;
  std::function<Result<void>(const std::string& text)> write_clipboard;
};

// What the bridge supplies to the commands besides the page's arguments.
struct Services {
  InputState& input;
  CaptureState& capture;
  ShellHooks shell;
};

// Decodes and, only when every argument decoded, runs the command. Runs on the
// shell's main thread, one invocation at a time.
Reply invoke(Services& services, std::string_view name, std::string_view args_json);

}  // namespace orvanta::bridge
