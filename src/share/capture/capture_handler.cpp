#include "share/capture/capture_handler.h"

#include <libyuv/convert_from_argb.h>
#include <libyuv/scale_argb.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace velmora::share {

std::chrono::microseconds frame_interval_for(std::uint32_t fps) {
  return std::chrono::microseconds(1'000'000 / std::max<std::uint32_t>(fps, 1));
}

std::chrono::nanoseconds throttle_threshold_for(std::chrono::microseconds frame_interval) {
  // The factor is the single-precision 0.9 (0.8999999761581421), applied in double precision.
  const double seconds = std::chrono::duration<double>(frame_interval).count();
  const double threshold = seconds * static_cast<double>(0.9f);
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::duration<double>(threshold));
}

CaptureHandler::CaptureHandler(FrameSender sender, std::shared_ptr<ShareStopFlag> stop,
                               std::uint32_t fps, VideoSize limit, MonotonicClock clock)
    : sender_(std::move(sender)),
      stop_(std::move(stop)),
      frame_interval_(frame_interval_for(fps)),
      limit_(limit),
      clock_(std::move(clock)),
      start_(clock_()) {}

FrameOutcome CaptureHandler::on_frame_arrived(CapturedFrame& frame) {
  using Kind = FrameOutcome::Kind;
  const std::lock_guard lock(mutex_);
  if (stop_->is_raised()) return {Kind::kStop, {}};

  const auto now = clock_();
  if (last_frame_) {
    const auto elapsed = std::max(now - *last_frame_, std::chrono::steady_clock::duration::zero());
    if (elapsed < throttle_threshold_for(frame_interval_)) return {};
  }
  // Taken before the size check: a too-small frame still counts as the last one taken.
  last_frame_ = now;

  if (frame.width() < kMinSidePx || frame.height() < kMinSidePx) return {};

  std::string error;
  auto pixels = frame.read(error);
  if (!pixels) return {Kind::kError, std::move(error)};

  // An odd last column or row is left out: NV12 needs even sides. A picture larger than the
  // limit is first scaled down into it, averaging the pixels each target pixel covers.
  const VideoSize sent = sent_video_size(frame.width(), frame.height(), limit_);
  const std::uint32_t width = sent.width;
  const std::uint32_t height = sent.height;
  if (width != (frame.width() & ~1u) || height != (frame.height() & ~1u)) {
    scaled_.resize(std::size_t{width} * height * 4);
    libyuv::ARGBScale(pixels->rows, static_cast<int>(pixels->stride_bytes),
                      static_cast<int>(frame.width()), static_cast<int>(frame.height()),
                      scaled_.data(), static_cast<int>(width * 4), static_cast<int>(width),
                      static_cast<int>(height), libyuv::kFilterBox);
    pixels = BgraPixels{scaled_.data(), width * 4};
  }
  std::vector<std::uint8_t> data(std::size_t{width} * height * 3 / 2);
  std::uint8_t* const y_plane = data.data();
  std::uint8_t* const uv_plane = data.data() + std::size_t{width} * height;
  libyuv::ARGBToNV12(pixels->rows, static_cast<int>(pixels->stride_bytes), y_plane,
                     static_cast<int>(width), uv_plane, static_cast<int>(width),
                     static_cast<int>(width), static_cast<int>(height));

  const auto since_start = std::chrono::duration_cast<std::chrono::microseconds>(clock_() - start_);
  const auto timestamp_us =
      static_cast<std::uint64_t>(std::max<std::int64_t>(since_start.count(), 0));
  // A full queue or a gone receiver drops the frame; the capture goes on.
  sender_.try_send(Nv12Frame{std::move(data), width, height, timestamp_us});
  return {};
}

void CaptureHandler::on_capture_item_closed() {
  const std::lock_guard lock(mutex_);
  stop_->raise();
}

bool CaptureHandler::is_stop_requested() {
  return stop_->is_raised();
}

}  // namespace velmora::share
