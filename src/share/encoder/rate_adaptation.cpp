/*
 * Lets the encoder's rate follow the sender's target only when the move is large.
 */
#include "share/encoder/rate_adaptation.h"

#include <algorithm>

namespace velmora::share {

std::optional<BitrateChange> adapt_bitrate(std::uint32_t current_bitrate_bps,
                                           std::uint32_t max_bitrate_bps,
                                           const NativeVideoSource::RateControlState& state) {
  if (!state.is_valid) return std::nullopt;
  const std::uint32_t target = std::min(state.target_bitrate_bps, max_bitrate_bps);
  const std::uint32_t difference =
      target > current_bitrate_bps ? target - current_bitrate_bps : current_bitrate_bps - target;
  // Current 1,000,000 and target 1,080,000 differ by 80,000, within the tenth of 100,000, so
  // nothing changes; 1,200,000 would.
  if (difference <= current_bitrate_bps / 10) return std::nullopt;
  // Only the encoder's rate is raised to the floor.
  return BitrateChange{target, std::max(target, kMinEncoderBitrateBps)};
}

}  // namespace velmora::share
