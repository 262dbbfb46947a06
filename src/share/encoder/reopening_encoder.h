#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "share/encoder/h264_encoder.h"

namespace velmora::share {

// An encoder whose rate is fixed when it opens (VA-API and Quick Sync in libavcodec), made to
// follow a new rate by opening it again at that rate on the next frame: at most once every
// `kMinReopenInterval` from its last opening, since every opening starts with a key frame, which
// costs more than a changed rate saves when done often. Until then, and when the new one fails to
// open, the running encoder goes on at its old rate. Used by one thread, as any encoder.
class ReopeningEncoder final : public H264Encoder {
 public:
  using Clock = std::chrono::steady_clock;
  using Opener = std::function<EncoderOpening(const EncoderConfig&)>;
  static constexpr std::chrono::seconds kMinReopenInterval{2};

  // Opens the first encoder; why not when it cannot be opened.
  static EncoderOpening open(Opener opener, const EncoderConfig& config,
                             std::function<Clock::time_point()> clock = Clock::now);

  ReopeningEncoder(Opener opener, const EncoderConfig& config, std::unique_ptr<H264Encoder> first,
                   std::function<Clock::time_point()> clock);

  bool encode(const Nv12Frame& frame, std::vector<EncodedUnit>& units) override;
  void force_keyframe() override { encoder_->force_keyframe(); }
  // Remembered: the next frame at least the interval after the last opening opens the encoder
  // again at this rate.
  void set_bitrate(std::uint32_t bitrate_bps) override { wanted_bitrate_bps_ = bitrate_bps; }

 private:
  Opener opener_;
  EncoderConfig config_;
  std::unique_ptr<H264Encoder> encoder_;
  std::function<Clock::time_point()> clock_;
  Clock::time_point opened_at_;
  std::optional<std::uint32_t> wanted_bitrate_bps_;
};

}  // namespace velmora::share
