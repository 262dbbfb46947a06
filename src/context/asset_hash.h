#pragma once

#include <cstdint>
#include <string_view>

namespace velmora {

// The hash of the embedded asset table. The build-time generator searches a seed for which
// every key lands in its own slot, so a run-time lookup is one hash and one comparison.
// FNV-1a over the bytes, started from the seed and finished with a 64-bit mixer.
constexpr std::uint64_t asset_path_hash(std::string_view path, std::uint64_t seed) {
  std::uint64_t h = 0xcbf29ce484222325ULL ^ (seed * 0x9e3779b97f4a7c15ULL);
  for (char c : path) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ULL;
  }
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  return h;
}

}  // namespace velmora
