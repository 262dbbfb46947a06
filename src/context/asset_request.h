#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context/asset_table.h"

namespace velmora {

struct AssetResponse {
  std::string_view key;        // the table key that answered, "/index.html"
  std::string_view mime_type;  // "text/html", "application/wasm", ...
  std::vector<std::uint8_t> body;
};

// Answers a request of the web view's custom scheme from the table: the path as given, then
// with ".html", then with "/index.html", and last the start page. Empty when nothing matched
// or the stored bytes do not decompress.
std::optional<AssetResponse> serve_asset(const AssetTable& table, std::string_view request_path);

// The media type for a file name, by its extension; "application/octet-stream" when unknown.
std::string_view media_type_for(std::string_view path);

// Decompresses one stored asset; empty when the bytes are damaged.
std::optional<std::vector<std::uint8_t>> decompress_asset(const EmbeddedAsset& asset);

}  // namespace velmora
