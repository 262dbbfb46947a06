#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>

namespace velmora::room {

// The rate one sent stream may use, estimated from the RTCP the receiver sends back: the loss
// its receiver reports lower or raise it, and a receiver-estimated maximum bit rate caps it.
// Never above the publication's maximum. Safe to use from several threads.
class SendRateEstimator {
 public:
  SendRateEstimator(std::uint32_t ssrc, std::uint32_t max_bitrate_bps);

  // One compound RTCP packet as it arrived; what does not concern the stream is skipped, and
  // so is anything malformed.
  void on_rtcp(std::span<const std::uint8_t> compound);

  std::uint32_t target_bitrate_bps() const;

  // Below this the picture is of no use; loss never pushes the rate lower.
  static constexpr std::uint32_t kMinBitrateBps = 50'000;

 private:
  void on_fraction_lost(std::uint8_t fraction_lost);
  void on_max_bitrate(std::uint64_t bitrate_bps);

  const std::uint32_t ssrc_;
  const std::uint32_t max_bitrate_bps_;
  mutable std::mutex mutex_;
  std::uint32_t loss_based_bps_;
  std::optional<std::uint64_t> max_bitrate_told_bps_;
};

}  // namespace velmora::room
