#pragma once

#include "context/asset_table.h"

namespace velmora {

// The front end's build output, generated into the executable.
const AssetTable& embedded_assets();

}  // namespace velmora
