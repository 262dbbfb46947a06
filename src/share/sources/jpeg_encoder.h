#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace velmora::share {

// Encodes blue-green-red-unused pixels (rows from the top, no padding) as a baseline JFIF JPEG
// with the standard tables at the given quality. None when the encoder refuses the image.
std::optional<std::vector<std::uint8_t>> encode_jpeg_bgrx(std::span<const std::uint8_t> pixels,
                                                          std::uint32_t width_px,
                                                          std::uint32_t height_px, int quality);

}  // namespace velmora::share
