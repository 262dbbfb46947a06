/*
 * Blends a premultiplied cursor over a BGRX picture. The cursor's rectangle is first clipped to
 * the picture, so the loops touch only overlapping pixels.
 */
#include "platform/linux/x11/cursor_overlay.h"

#include <algorithm>
#include <cstddef>

namespace velmora::platform::x11 {

void blend_cursor(std::uint8_t* picture, std::uint32_t stride_bytes, std::uint32_t width,
                  std::uint32_t height, const CursorImage& cursor, std::int32_t left,
                  std::int32_t top) {
  // The clipping is done in 64 bits so that left plus width cannot overflow. With left −5 and
  // width 32, x runs from 0 to 26.
  const std::int64_t first_x = std::max<std::int64_t>(left, 0);
  const std::int64_t first_y = std::max<std::int64_t>(top, 0);
  const std::int64_t end_x = std::min<std::int64_t>(std::int64_t{left} + cursor.width, width);
  const std::int64_t end_y = std::min<std::int64_t>(std::int64_t{top} + cursor.height, height);
  for (std::int64_t y = first_y; y < end_y; ++y) {
    std::uint8_t* row = picture + static_cast<std::size_t>(y) * stride_bytes;
    const std::uint32_t* source = cursor.argb + static_cast<std::size_t>(y - top) * cursor.width;
    for (std::int64_t x = first_x; x < end_x; ++x) {
      const std::uint32_t pixel = source[x - left];
      const std::uint32_t alpha = pixel >> 24;
      // A fully transparent cursor pixel leaves the target as it is.
      if (alpha == 0) continue;
      std::uint8_t* target = row + static_cast<std::size_t>(x) * 4;
      // Premultiplied "over": result = source + target × (1 − alpha).
      for (int channel = 0; channel < 3; ++channel) {
        // Channel 0 is the lowest byte (blue), matching the picture's byte order; the fourth byte
        // is never written.
        const std::uint32_t from_cursor = (pixel >> (8 * channel)) & 0xFF;
        // Adding 127 rounds to the nearest value: target 200 with alpha 128 keeps 25527 / 255 =
        // 100.
        const std::uint32_t kept = (target[channel] * (255 - alpha) + 127) / 255;
        target[channel] =
            static_cast<std::uint8_t>(std::min<std::uint32_t>(from_cursor + kept, 255));
      }
    }
  }
}

}  // namespace velmora::platform::x11
