#pragma once

#include <cstdint>
#include <cstdlib>

#include "share/nv12_frame.h"

namespace velmora::testing {

// The limited-range BT.601 values that libyuv's ARGBToNV12 gives for a colour.
struct YCbCr {
  int y = 0;
  int cb = 0;
  int cr = 0;
};

inline YCbCr expected_ycbcr(std::uint32_t rgb) {
  const int r = static_cast<int>((rgb >> 16) & 0xFF);
  const int g = static_cast<int>((rgb >> 8) & 0xFF);
  const int b = static_cast<int>(rgb & 0xFF);
  return {((66 * r + 129 * g + 25 * b + 128) >> 8) + 16,
          ((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128,
          ((112 * r - 94 * g - 18 * b + 128) >> 8) + 128};
}

// The values at a pixel of an NV12 picture.
inline YCbCr ycbcr_at(const std::uint8_t* nv12, std::uint32_t width, std::uint32_t height,
                      std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* chroma =
      nv12 + std::size_t{width} * height + std::size_t{y / 2} * width + (x & ~1u);
  return {nv12[std::size_t{y} * width + x], chroma[0], chroma[1]};
}

inline bool is_near(const YCbCr& a, const YCbCr& b, int tolerance) {
  return std::abs(a.y - b.y) <= tolerance && std::abs(a.cb - b.cb) <= tolerance &&
         std::abs(a.cr - b.cr) <= tolerance;
}

}  // namespace velmora::testing
