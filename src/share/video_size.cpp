#include "share/video_size.h"

#include <algorithm>

namespace velmora::share {
namespace {

// NV12 needs even sides; the capture drops anything smaller than this.
constexpr std::uint32_t kMinSidePx = 16;

std::uint32_t even_side(std::uint64_t side) {
  return std::max<std::uint32_t>(static_cast<std::uint32_t>(side) & ~1u, kMinSidePx);
}

}  // namespace

VideoSize share_video_size(std::uint32_t bitrate_bps) {
  if (bitrate_bps >= 12'000'000) return {2560, 1440};
  if (bitrate_bps >= 5'000'000) return {1920, 1080};
  return {1280, 720};
}

VideoSize sent_video_size(std::uint32_t width, std::uint32_t height, VideoSize limit) {
  // An odd side loses its last column or row before it is compared: one pixel more than the
  // limit is cut, not scaled.
  if ((width & ~1u) <= limit.width && (height & ~1u) <= limit.height) {
    return {width & ~1u, height & ~1u};
  }
  // The side that overshoots more takes the limit; the other follows the aspect ratio.
  const std::uint64_t w = width;
  const std::uint64_t h = height;
  if (w * limit.height >= h * limit.width) {
    return {even_side(limit.width), even_side(h * limit.width / w)};
  }
  return {even_side(w * limit.height / h), even_side(limit.height)};
}

}  // namespace velmora::share
