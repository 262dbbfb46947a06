#pragma once

#include <filesystem>
#include <string>

namespace velmora::codegen {

// Compresses every file below `dist` with Brotli and writes C++ source defining
// `const velmora::AssetTable& <function_name>()` over a perfect hash of the request paths.
// Returns an error text, empty on success.
std::string generate_asset_table(const std::filesystem::path& dist,
                                 const std::filesystem::path& out,
                                 const std::string& function_name);

}  // namespace velmora::codegen
