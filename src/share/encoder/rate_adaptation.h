#pragma once

#include <cstdint>
#include <optional>

#include "share/native_video_source.h"

namespace velmora::share {

// The floor of the rate given to an encoder; the remembered rate itself may go lower.
constexpr std::uint32_t kMinEncoderBitrateBps = 150'000;

struct BitrateChange {
  // The new rate the loop remembers and opens new encoders with.
  std::uint32_t current_bitrate_bps = 0;
  // The rate given to the running encoder.
  std::uint32_t encoder_bitrate_bps = 0;
};

// Follows the sender's target within the user's maximum, but only when it moved by more than a
// tenth of the current rate. None: nothing changes (an invalid state, or a small move).
std::optional<BitrateChange> adapt_bitrate(std::uint32_t current_bitrate_bps,
                                           std::uint32_t max_bitrate_bps,
                                           const NativeVideoSource::RateControlState& state);

}  // namespace velmora::share
