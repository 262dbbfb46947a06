#pragma once

#include <cstdint>

namespace velmora::platform::x11 {

// The cursor picture as the XFIXES extension gives it: premultiplied ARGB, one 32-bit value a
// pixel, rows without padding.
struct CursorImage {
  const std::uint32_t* argb = nullptr;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Draws the cursor over a picture of 4-byte blue-green-red-unused pixels, its top left corner at
// (left, top) in the picture (negative or past the edge: only the overlapping part is drawn).
void blend_cursor(std::uint8_t* picture, std::uint32_t stride_bytes, std::uint32_t width,
                  std::uint32_t height, const CursorImage& cursor, std::int32_t left,
                  std::int32_t top);

}  // namespace velmora::platform::x11
