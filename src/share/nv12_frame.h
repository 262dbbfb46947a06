#pragma once

#include <cstdint>
#include <vector>

namespace velmora::share {

// One converted picture: the Y plane (`height` rows of `width` bytes), then the interleaved
// Cb/Cr plane (`height` / 2 rows of `width` bytes, Cb first). `width` and `height` are even and at
// least 16; `data` holds width × height × 3 / 2 bytes.
struct Nv12Frame {
  std::vector<std::uint8_t> data;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // From the start of the capture to the moment the frame was converted.
  std::uint64_t timestamp_us = 0;
};

}  // namespace velmora::share
