#pragma once
// What the window shell knows of the command bridge: the reply an invocation
// gets, the handler that produces it, and the names of the native events. The
// commands themselves (commands.h) stay behind the handler.
#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace orvanta::bridge {

// The JSON text the page's promise resolves with, or the error text it rejects with.
using Reply = Result<std::string>;

// Runs one invocation: the command's exact name and its argument object as JSON text.
using CommandHandler = std::function<Reply(std::string_view command, std::string_view args_json)>;

// The event that carries one captured frame (a Base64 JPEG text as a JSON string).
inline constexpr std::string_view kFrameCapturedEvent = "frame_captured";
// The host user pressed the global stop-sharing shortcut (payload null).
inline constexpr std::string_view kStopSharingShortcutEvent = "stop_sharing_shortcut";
// The system clipboard's content changed, by this program or another (payload null).
inline constexpr std::string_view kClipboardChangedEvent = "clipboard_changed";

}  // namespace orvanta::bridge
