/*
 * Wraps an encoder whose rate is fixed when it opens. open builds the first one through the
 * opener, and encode swaps in a newly opened one when a different rate is wanted and the minimum
 * interval since the last opening has passed.
 */
#include "share/encoder/reopening_encoder.h"

#include <utility>

namespace velmora::share {

EncoderOpening ReopeningEncoder::open(Opener opener, const EncoderConfig& config,
                                      std::function<Clock::time_point()> clock) {
  // A failed first opening is returned as it is, with its error and absent mark.
  EncoderOpening first = opener(config);
  if (!first) return first;
  return std::unique_ptr<H264Encoder>(std::make_unique<ReopeningEncoder>(std::move(opener), config,
                                                                         std::move(first.encoder), std::move(clock)));
}

ReopeningEncoder::ReopeningEncoder(Opener opener, const EncoderConfig& config,
                                   std::unique_ptr<H264Encoder> first,
                                   std::function<Clock::time_point()> clock)
    : opener_(std::move(opener)),
      config_(config),
      encoder_(std::move(first)),
      clock_(std::move(clock)),
      opened_at_(clock_()) {}

bool ReopeningEncoder::encode(const Nv12Frame& frame, std::vector<EncodedUnit>& units) {
  if (wanted_bitrate_bps_ && *wanted_bitrate_bps_ != config_.bitrate_bps) {
    const auto now = clock_();
    // With the 2 s interval, a rate asked 0.5 s after an opening waits for the first frame at or
    // after 2 s.
    if (now - opened_at_ >= kMinReopenInterval) {
      EncoderConfig config = config_;
      config.bitrate_bps = *wanted_bitrate_bps_;
      // A failed opening is not tried again before the interval has passed once more.
      opened_at_ = now;
      // On failure the old encoder and the wanted rate stay, so the opening is tried again one
      // interval later.
      if (EncoderOpening reopened = opener_(config)) {
        // The viewers' decoders start over with the new encoder's stream, at a key frame.
        encoder_ = std::move(reopened.encoder);
        encoder_->force_keyframe();
        config_ = config;
        wanted_bitrate_bps_.reset();
      }
    }
  }
  return encoder_->encode(frame, units);
}

}  // namespace velmora::share
