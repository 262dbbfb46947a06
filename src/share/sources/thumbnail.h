#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "share/sources/source_backend.h"

namespace velmora::share {

inline constexpr std::uint32_t kThumbnailWidthPx = 360;
inline constexpr int kThumbnailJpegQuality = 72;

// 360 wide, the height keeping the aspect ratio (at least 1). None for an empty image.
std::optional<SizePx> thumbnail_size(std::uint32_t width_px, std::uint32_t height_px);

// "data:image/jpeg;base64," and a JPEG of the image scaled to the thumbnail size of `shown_size`
// (the source's own size, of which the image may be a smaller copy) or else of the image; none
// when there is no image or any step fails.
std::optional<std::string> thumbnail_data_url(const std::optional<BgraImage>& image,
                                              std::optional<SizePx> shown_size = std::nullopt);

}  // namespace velmora::share
