/*
 * Serves the embedded front-end files: the request path is normalized and tried under several
 * fallback keys, and the first stored asset found is Brotli-decompressed and tagged with a media
 * type from its extension.
 */
#include "context/asset_request.h"

#include <brotli/decode.h>

#include <array>
#include <utility>

namespace velmora {
namespace {

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

std::string_view media_type_for(std::string_view path) {
  // Suffix matching is case-sensitive, so "LOGO.PNG" gets "application/octet-stream"; no suffix
  // here ends another, so order does not change the result.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 17> kTypes{{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".wasm", "application/wasm"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".json", "application/json"},
      {".mp3", "audio/mpeg"},
      {".txt", "text/plain"},
  }};
  for (const auto& [extension, type] : kTypes) {
    if (ends_with(path, extension)) return type;
  }
  return "application/octet-stream";
}

std::optional<std::vector<std::uint8_t>> decompress_asset(const EmbeddedAsset& asset) {
  // The buffer is exactly the recorded size, so a stream decoding to more does not fit and fails,
  // and one decoding to fewer fails the size check.
  std::vector<std::uint8_t> out(asset.original_size);
  std::size_t out_size = out.size();
  const auto result =
      BrotliDecoderDecompress(asset.compressed_size, asset.compressed, &out_size, out.data());
  if (result != BROTLI_DECODER_RESULT_SUCCESS || out_size != asset.original_size) {
    return std::nullopt;
  }
  return out;
}

std::optional<AssetResponse> serve_asset(const AssetTable& table, std::string_view request_path) {
  std::string path(request_path);
  if (!path.empty() && path.front() == '/') path.erase(0, 1);
  if (path.empty()) path = "index.html";

  // Example: "/" and "" both become "index.html"; "/docs" tries "/docs", "/docs.html",
  // "/docs/index.html", then "/index.html".
  const std::array<std::string, 4> tries{"/" + path, "/" + path + ".html",
                                         "/" + path + "/index.html", std::string("/index.html")};
  for (const auto& key : tries) {
    const EmbeddedAsset* asset = table.find(key);
    if (asset == nullptr) continue;
    auto body = decompress_asset(*asset);
    // A key that is found but does not decompress ends the search rather than falling back to the
    // start page.
    if (!body) return std::nullopt;
    return AssetResponse{asset->path, media_type_for(asset->path), std::move(*body)};
  }
  return std::nullopt;
}

}  // namespace velmora
