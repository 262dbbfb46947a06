/*
 * Finds a path's single candidate slot by hash, and returns it only when the slot is occupied and
 * its stored key equals the path.
 */
#include "context/asset_table.h"

#include "context/asset_hash.h"

namespace velmora {

const EmbeddedAsset* AssetTable::find(std::string_view path) const {
  if (slots_.empty()) return nullptr;
  const EmbeddedAsset& slot = slots_[asset_path_hash(path, seed_) & (slots_.size() - 1)];
  if (slot.compressed == nullptr || slot.path != path) return nullptr;
  return &slot;
}

}  // namespace velmora
