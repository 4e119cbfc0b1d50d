#include "shell/policy.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace orvanta::shell {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

bool is_reserved_device_name(std::string_view name) {
  // Windows refuses these as file names whatever the extension ("con.txt" too).
  const std::string stem = lower(name.substr(0, name.find('.')));
  static constexpr std::array kDevices{"con", "prn", "aux", "nul", "conin$", "conout$"};
  if (std::find(kDevices.begin(), kDevices.end(), stem) != kDevices.end()) return true;
  if (stem.size() == 4 && (stem.starts_with("com") || stem.starts_with("lpt")) && stem[3] >= '0' &&
      stem[3] <= '9')
    return true;
  return false;
}

constexpr std::size_t kMaxNameBytes = 255;

// Cuts `text` to at most `limit` bytes without splitting a UTF-8 sequence.
void truncate_utf8(std::string& text, std::size_t limit) {
  if (text.size() <= limit) return;
  std::size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  text.resize(cut);
}

}  // namespace

bool is_own_origin(std::string_view scheme, std::string_view host, int port) {
  return scheme == kAppScheme && host == kAppHost && port == -1;
}

bool is_external_scheme(std::string_view scheme) {
  const std::string s = lower(scheme);
  return s == "http" || s == "https" || s == "mailto" || s == "tel";
}

std::string sanitize_file_name(std::string_view suggested) {
  const std::size_t slash = suggested.find_last_of("/\\");
  if (slash != std::string_view::npos) suggested.remove_prefix(slash + 1);

  std::string name;
  name.reserve(suggested.size());
  for (const char c : suggested) {
    const auto byte = static_cast<unsigned char>(c);
    const bool reserved =
        byte < 0x20 || byte == 0x7F || std::string_view("<>:\"|?*").find(c) != std::string_view::npos;
    name += reserved ? '_' : c;
  }

  const auto strip = [](char c) { return c == ' ' || c == '.'; };
  while (!name.empty() && strip(name.back())) name.pop_back();
  std::size_t first = 0;
  while (first < name.size() && strip(name[first])) ++first;
  name.erase(0, first);

  if (name.empty()) return "download";
  if (is_reserved_device_name(name)) name = "_" + name;

  if (name.size() > kMaxNameBytes) {
    // Keep a short extension so the saved file still opens with the right program.
    const std::size_t dot = name.rfind('.');
    const std::string extension =
        (dot != std::string::npos && name.size() - dot <= 16) ? name.substr(dot) : std::string();
    std::string stem = name.substr(0, name.size() - extension.size());
    truncate_utf8(stem, kMaxNameBytes - extension.size());
    name = stem + extension;
  }
  return name;
}

std::string chat_log_beside(std::string_view video_suggested, std::string_view video_saved_as,
                            std::string_view suggested) {
  constexpr std::string_view kVideo = ".webm";
  constexpr std::string_view kChatLog = " chat.txt";
  if (!video_suggested.ends_with(kVideo) || !suggested.ends_with(kChatLog)) return {};
  const std::string_view stem = video_suggested.substr(0, video_suggested.size() - kVideo.size());
  if (stem.empty() || suggested.substr(0, suggested.size() - kChatLog.size()) != stem) return {};
  std::string_view saved_stem = video_saved_as;
  if (const std::size_t dot = saved_stem.rfind('.'); dot != std::string_view::npos && dot > 0)
    saved_stem = saved_stem.substr(0, dot);
  return sanitize_file_name(std::string(saved_stem) + std::string(kChatLog));
}

bool is_video_download(std::string_view mime_type, std::string_view name) {
  return lower(mime_type).starts_with("video/") || lower(name).ends_with(".webm");
}

std::string free_file_name(const std::string& folder, std::string_view name, const FileExists& exists) {
  if (!exists(folder, std::string(name))) return std::string(name);
  const std::size_t dot = name.rfind('.');
  const bool has_extension = dot != std::string_view::npos && dot > 0 && dot + 1 < name.size();
  const std::string extension(has_extension ? name.substr(dot) : std::string_view());
  const std::string stem(name.substr(0, name.size() - extension.size()));
  // Bounded: a folder that answers "taken" for every name must not hold the shell forever.
  constexpr int kMaxTries = 10000;
  for (int n = 2; n <= kMaxTries; ++n) {
    const std::string marker = " (" + std::to_string(n) + ")";
    std::string cut = stem;
    truncate_utf8(cut, kMaxNameBytes - std::min(kMaxNameBytes, marker.size() + extension.size()));
    std::string candidate = cut + marker + extension;
    if (!exists(folder, candidate)) return candidate;
  }
  return {};
}

void ChatLogPairing::video_saved(std::string suggested, SavedFile saved, Clock::time_point at) {
  video_ = Video{std::move(suggested), std::move(saved), at};
}

std::optional<SavedFile> ChatLogPairing::place_chat_log(std::string_view suggested, Clock::time_point now,
                                                        const FileExists& exists) {
  // Whole seconds, as a person counts them: a chat log 60.5 s after its video still pairs.
  if (!video_ || std::chrono::duration_cast<std::chrono::seconds>(now - video_->at) > kWindow) return {};
  std::string name = chat_log_beside(video_->suggested, video_->saved.name, suggested);
  if (name.empty()) return {};
  SavedFile place{std::move(video_->saved.folder), std::move(name)};
  video_.reset();
  if (exists(place.folder, place.name)) return {};
  return place;
}

}  // namespace orvanta::shell
