#include "assets/assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>

#include "assets/generated_table.h"

namespace orvanta::assets {
namespace {

using generated::kTable;

Entry to_entry(const StoredAsset& stored) {
  return Entry{stored.key, {kTable.blob + stored.offset, stored.stored_size}, stored.original_size};
}

bool ends_with_ci(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  const auto tail = text.substr(text.size() - suffix.size());
  return std::equal(tail.begin(), tail.end(), suffix.begin(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
  });
}

bool starts_with(std::span<const unsigned char> head, std::string_view magic, std::size_t at = 0) {
  if (head.size() < at + magic.size()) return false;
  return std::memcmp(head.data() + at, magic.data(), magic.size()) == 0;
}

// The type that the leading bytes prove, if any.
std::string_view sniff(std::span<const unsigned char> head) {
  using namespace std::string_view_literals;
  if (starts_with(head, "\x89PNG\r\n\x1a\n"sv)) return "image/png";
  if (starts_with(head, "\xFF\xD8\xFF"sv)) return "image/jpeg";
  if (starts_with(head, "GIF87a"sv) || starts_with(head, "GIF89a"sv)) return "image/gif";
  if (starts_with(head, "RIFF"sv) && starts_with(head, "WEBP"sv, 8)) return "image/webp";
  if (starts_with(head, "\0\0\1\0"sv)) return "image/x-icon";
  if (starts_with(head, "wOF2"sv)) return "font/woff2";
  if (starts_with(head, "wOFF"sv)) return "font/woff";
  if (starts_with(head, "OTTO"sv)) return "font/otf";
  if (starts_with(head, "\0\1\0\0"sv)) return "font/ttf";
  if (starts_with(head, "\0asm"sv)) return "application/wasm";
  return {};
}

struct TypeByExtension {
  std::string_view extension;
  std::string_view type;
  bool sniffed;  // binary formats: trust the bytes over the name
};

constexpr std::array kTypes{
    TypeByExtension{".html", "text/html", false},
    TypeByExtension{".htm", "text/html", false},
    TypeByExtension{".js", "text/javascript", false},  // RFC 9239
    TypeByExtension{".mjs", "text/javascript", false},
    TypeByExtension{".css", "text/css", false},
    TypeByExtension{".svg", "image/svg+xml", false},
    TypeByExtension{".json", "application/json", false},
    TypeByExtension{".map", "application/json", false},
    TypeByExtension{".webmanifest", "application/manifest+json", false},
    TypeByExtension{".txt", "text/plain", false},
    TypeByExtension{".xml", "application/xml", false},
    TypeByExtension{".png", "image/png", true},
    TypeByExtension{".jpg", "image/jpeg", true},
    TypeByExtension{".jpeg", "image/jpeg", true},
    TypeByExtension{".gif", "image/gif", true},
    TypeByExtension{".webp", "image/webp", true},
    TypeByExtension{".avif", "image/avif", false},
    TypeByExtension{".ico", "image/x-icon", true},
    TypeByExtension{".woff2", "font/woff2", true},
    TypeByExtension{".woff", "font/woff", true},
    TypeByExtension{".ttf", "font/ttf", true},
    TypeByExtension{".otf", "font/otf", true},
    TypeByExtension{".wasm", "application/wasm", true},
    TypeByExtension{".mp3", "audio/mpeg", false},
    TypeByExtension{".wav", "audio/wav", false},
    TypeByExtension{".ogg", "audio/ogg", false},
    TypeByExtension{".mp4", "video/mp4", false},
    TypeByExtension{".webm", "video/webm", false},
    TypeByExtension{".pdf", "application/pdf", false},
};

}  // namespace

std::vector<std::string_view> keys() {
  std::vector<std::string_view> out;
  out.reserve(kTable.asset_count);
  for (std::uint32_t i = 0; i < kTable.asset_count; ++i) out.push_back(kTable.assets[i].key);
  return out;
}

std::optional<Entry> find(std::string_view key) {
  if (kTable.asset_count == 0) return std::nullopt;
  const std::uint64_t bucket = perfect_hash(key, 0) % kTable.bucket_count;
  const std::uint64_t slot = perfect_hash(key, kTable.seeds[bucket]) % kTable.slot_count;
  const std::uint32_t index = kTable.slots[slot];
  if (index == kEmptySlot || kTable.assets[index].key != key) return std::nullopt;
  return to_entry(kTable.assets[index]);
}

bool decompress(const Entry& entry, std::span<unsigned char> out) {
  if (out.size() != entry.original_size) return false;
  std::size_t decoded = out.size();
  if (entry.original_size == 0) {
    // An empty file still has a (tiny) stream; decode into a scratch byte.
    unsigned char scratch = 0;
    decoded = 0;
    return BrotliDecoderDecompress(entry.stored.size(), entry.stored.data(), &decoded, &scratch) ==
               BROTLI_DECODER_RESULT_SUCCESS &&
           decoded == 0;
  }
  const auto result = BrotliDecoderDecompress(entry.stored.size(), entry.stored.data(), &decoded, out.data());
  return result == BROTLI_DECODER_RESULT_SUCCESS && decoded == entry.original_size;
}

std::optional<Entry> resolve(std::string_view request_path) {
  std::string_view path = request_path;
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  if (path.empty()) return find(kEntryPage);

  const std::string key = "/" + std::string(path);
  for (const std::string& candidate : {key, key + ".html", key + "/index.html"}) {
    if (auto entry = find(candidate)) return entry;
  }
  return find(kEntryPage);
}

std::string_view content_type(std::string_view key, std::span<const unsigned char> head) {
  const std::string_view sniffed = sniff(head);
  for (const auto& known : kTypes) {
    if (!ends_with_ci(key, known.extension)) continue;
    if (!known.sniffed) return known.type;
    return sniffed.empty() ? std::string_view("application/octet-stream") : sniffed;
  }
  return sniffed.empty() ? std::string_view("application/octet-stream") : sniffed;
}

std::optional<Asset> load(std::string_view request_path) {
  const auto entry = resolve(request_path);
  if (!entry) return std::nullopt;
  Asset asset;
  asset.key = std::string(entry->key);
  asset.bytes.resize(entry->original_size);
  if (!decompress(*entry, asset.bytes)) return std::nullopt;
  asset.content_type = std::string(
      content_type(asset.key, std::span(asset.bytes).first(std::min<std::size_t>(16, asset.bytes.size()))));
  return asset;
}

}  // namespace orvanta::assets
