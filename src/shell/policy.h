#pragma once
// Qt-free rules of the window shell: which addresses leave for the system's
// handler, and how a downloaded file's suggested name is made safe to save.
#include <string>
#include <string_view>

namespace orvanta::shell {

// The fixed origin the front end is served from; the page's storage belongs to it.
inline constexpr std::string_view kAppScheme = "orvanta";
inline constexpr std::string_view kAppHost = "localhost";

// Whether an address belongs to that origin (scheme and host as a URL parser gives
// them, lower case; port -1 when the address names none). Only the own origin gets
// the bridge, the media permissions and the main frame.
bool is_own_origin(std::string_view scheme, std::string_view host, int port);

// http, https, mailto and tel (any letter case) go to the system's default handler;
// nothing else does.
bool is_external_scheme(std::string_view scheme);

// A file name safe to offer in a save dialog on Windows and Linux: the last path
// component only, no control or reserved characters, no leading or trailing dots and
// blanks, no device names, at most 255 bytes of UTF-8. Never empty ("download").
std::string sanitize_file_name(std::string_view suggested);

// A recording's chat log is saved beside its video: when `suggested` is the video's
// suggested name with ".webm" replaced by " chat.txt", the name to save it under next to
// the video that the user saved as `video_saved_as` (that name's stem + " chat.txt").
// Empty when `suggested` is not that video's chat log.
std::string chat_log_beside(std::string_view video_suggested, std::string_view video_saved_as,
                            std::string_view suggested);

}  // namespace orvanta::shell
