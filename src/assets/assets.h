#pragma once
// The front end's files, compiled into the program Brotli-compressed and looked up
// by a perfect hash generated at build time. Qt-free; the shell's scheme handler
// serves what this returns.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta::assets {

// One embedded file, still compressed.
struct Entry {
  std::string_view key;                   // "/" + path relative to the front end's output folder
  std::span<const unsigned char> stored;  // the Brotli stream
  std::size_t original_size = 0;
};

// Every key of the set, in sorted order.
std::vector<std::string_view> keys();

// Exact-key lookup.
std::optional<Entry> find(std::string_view key);

// Decompresses `entry` into `out`, which must hold exactly entry.original_size bytes.
// False when the stream is damaged or its size differs (a fault of the build).
bool decompress(const Entry& entry, std::span<unsigned char> out);

// The lookup for one request path of the custom scheme: an empty path or "/" means
// the entry page; a missing key is tried with ".html" and with "/index.html"
// appended; anything else falls back to "/index.html". nullopt only when the set has
// no entry page at all.
std::optional<Entry> resolve(std::string_view request_path);

// The content type to serve: by extension, with images and fonts confirmed by their
// leading bytes; "application/octet-stream" when neither tells.
std::string_view content_type(std::string_view key, std::span<const unsigned char> head);

// A resolved, decompressed asset (for callers that want a copy).
struct Asset {
  std::string key;
  std::string content_type;
  std::vector<unsigned char> bytes;
};
std::optional<Asset> load(std::string_view request_path);

inline constexpr std::string_view kEntryPage = "/index.html";

}  // namespace orvanta::assets
