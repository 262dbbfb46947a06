#pragma once

#include <cstdint>

namespace velmora::share {

// A picture's size in pixels.
struct VideoSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const VideoSize&) const = default;
};

// The largest picture a share sends and announces with its track "screen": the size of the page's
// quality preset that asks for this rate (12 Mbit/s and more: 2560 × 1440; 5 Mbit/s and more:
// 1920 × 1080; below: 1280 × 720). A larger source is scaled down to fit; without a limit a wide
// window reaches viewers beyond what their decoders take.
VideoSize share_video_size(std::uint32_t bitrate_bps);

// The size a captured picture of `width` × `height` (each at least 16) is sent at: its own with
// each side cut to even, or, when that does not fit into `limit`, scaled down into it keeping its
// aspect ratio (even sides, at least 16).
VideoSize sent_video_size(std::uint32_t width, std::uint32_t height, VideoSize limit);

}  // namespace velmora::share
