#pragma once
// Layout of the generated asset table (see asset_gen.cpp).
#include <cstdint>

#include "assets/perfect_hash.h"

namespace orvanta::assets::generated {

struct Table {
  const unsigned char* blob;
  const StoredAsset* assets;
  std::uint32_t asset_count;
  const std::uint32_t* seeds;  // one per bucket
  std::uint32_t bucket_count;
  const std::uint32_t* slots;  // index into assets, or kEmptySlot
  std::uint32_t slot_count;
};

extern const Table kTable;

}  // namespace orvanta::assets::generated
