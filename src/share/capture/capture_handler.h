#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "share/capture/capture_backend.h"
#include "share/frame_channel.h"
#include "share/share_stop_flag.h"
#include "share/video_size.h"

namespace velmora::share {

using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;

// 1,000,000 / max(fps, 1) microseconds: fps 0 and 1 both give one second.
std::chrono::microseconds frame_interval_for(std::uint32_t fps);
// 0.9 of the interval: a frame closer than this to the last one taken is dropped.
std::chrono::nanoseconds throttle_threshold_for(std::chrono::microseconds frame_interval);

// Per-capture state that turns captured frames into queued NV12 frames, scaled down into the
// share's size limit when they are larger. Runs on the capture's thread; the lock keeps a facility
// that calls from several threads one call at a time.
class CaptureHandler final : public CaptureEvents {
 public:
  static constexpr std::uint32_t kMinSidePx = 16;

  CaptureHandler(FrameSender sender, std::shared_ptr<ShareStopFlag> stop, std::uint32_t fps,
                 VideoSize limit, MonotonicClock clock = std::chrono::steady_clock::now);

  FrameOutcome on_frame_arrived(CapturedFrame& frame) override;
  void on_capture_item_closed() override;
  bool is_stop_requested() override;

 private:
  std::mutex mutex_;
  FrameSender sender_;
  std::shared_ptr<ShareStopFlag> stop_;
  const std::chrono::microseconds frame_interval_;
  const VideoSize limit_;
  const MonotonicClock clock_;
  const std::chrono::steady_clock::time_point start_;
  std::optional<std::chrono::steady_clock::time_point> last_frame_;
  // The scaled picture of a frame larger than the limit; kept, so that a large source does not
  // allocate it anew for every frame.
  std::vector<std::uint8_t> scaled_;
};

}  // namespace velmora::share
