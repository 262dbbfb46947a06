#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace velmora {

// One file of the front end's build output, stored brotli-compressed in the executable.
struct EmbeddedAsset {
  std::string_view path;  // absolute request path, "/index.html"; empty for a free slot
  const std::uint8_t* compressed = nullptr;
  std::size_t compressed_size = 0;
  std::size_t original_size = 0;
};

// Read-only map from request path to compressed bytes, generated at build time as a perfect
// hash: `slots` has a power-of-two size and every key sits in the slot its hash names.
class AssetTable {
 public:
  constexpr AssetTable(std::uint64_t seed, std::span<const EmbeddedAsset> slots,
                       std::size_t asset_count)
      : seed_(seed), slots_(slots), asset_count_(asset_count) {}

  const EmbeddedAsset* find(std::string_view path) const;
  std::size_t size() const { return asset_count_; }
  std::span<const EmbeddedAsset> slots() const { return slots_; }

 private:
  std::uint64_t seed_;
  std::span<const EmbeddedAsset> slots_;
  std::size_t asset_count_;
};

}  // namespace velmora
