#pragma once
// Qt-free rules of the window shell: which addresses leave for the system's
// handler, how a downloaded file's suggested name is made safe to save, and where a
// download goes. Both shells follow them.
#include <chrono>
#include <functional>
#include <optional>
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

// Whether a file (or folder) of that name is in that folder; each shell asks its file system.
using FileExists = std::function<bool(const std::string& folder, const std::string& name)>;

// A video (a "video/..." type, or a ".webm" name) is offered in the Videos folder;
// everything else in Downloads.
bool is_video_download(std::string_view mime_type, std::string_view name);

// `name` (already sanitised) when it is free in `folder`, else "stem (2).ext",
// "stem (3).ext" and so on, the stem cut so that the name stays within 255 bytes.
// Empty when no free name is found.
std::string free_file_name(const std::string& folder, std::string_view name, const FileExists& exists);

struct SavedFile {
  std::string folder;
  std::string name;
};

// A recording's chat log follows its video at once: when it is asked for within a
// minute of the video being saved, it goes beside the video without a second question.
class ChatLogPairing {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kWindow{60};

  // The video suggested as `suggested` was saved as `saved` at `at`; it replaces any
  // video remembered before.
  void video_saved(std::string suggested, SavedFile saved, Clock::time_point at);

  // Where the download suggested as `suggested` goes without a question: beside the
  // remembered video when it is that video's chat log, asked for within the window,
  // and its name is free there. Empty otherwise: the usual flow. A chat log that
  // matches ends the pairing, even when its place is taken.
  std::optional<SavedFile> place_chat_log(std::string_view suggested, Clock::time_point now,
                                          const FileExists& exists);

 private:
  struct Video {
    std::string suggested;
    SavedFile saved;
    Clock::time_point at;
  };
  std::optional<Video> video_;
};

}  // namespace orvanta::shell
