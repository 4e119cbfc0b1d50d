#pragma once
// The hash shared by the build-time asset generator and the run-time lookup.
// Hash-and-displace: a key's bucket comes from seed 0; each bucket stores the seed
// that sends all of its keys to free slots. The generator searches those seeds.
#include <cstdint>
#include <string_view>

namespace orvanta::assets {

constexpr std::uint64_t perfect_hash(std::string_view key, std::uint64_t seed) {
  std::uint64_t h = 0xcbf29ce484222325ULL ^ (seed * 0x9e3779b97f4a7c15ULL);
  for (const char c : key) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ULL;
  }
  // splitmix64 finaliser: FNV alone leaves the low bits poorly mixed.
  h ^= h >> 30;
  h *= 0xbf58476d1ce4e5b9ULL;
  h ^= h >> 27;
  h *= 0x94d049bb133111ebULL;
  h ^= h >> 31;
  return h;
}

// One embedded file: its key, where its Brotli stream lies in the blob, its size
// once decompressed.
struct StoredAsset {
  std::string_view key;
  std::uint32_t offset;
  std::uint32_t stored_size;
  std::uint32_t original_size;
};

inline constexpr std::uint32_t kEmptySlot = 0xFFFFFFFFu;

}  // namespace orvanta::assets
