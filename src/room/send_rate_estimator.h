#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>

#include "room/bwe/delay_based_rate.h"
#include "room/bwe/packet_feedback.h"

namespace velmora::room {

// The rate one sent stream may use, estimated from what the receiver sends back: the delay
// trend of the transport-wide feedback cuts it as soon as a queue builds up on the path, before
// packets are lost (the other streams' share of the connection left out); the loss its receiver
// reports lowers or raises it; a receiver-estimated maximum bit rate caps it. Never above the
// publication's maximum. Safe to use from several threads.
class SendRateEstimator {
 public:
  SendRateEstimator(std::uint32_t ssrc, std::uint8_t payload_type, std::uint32_t max_bitrate_bps);

  // One compound RTCP packet as it arrived; what does not concern the stream is skipped, and
  // so is anything malformed.
  void on_rtcp(std::span<const std::uint8_t> compound);
  // One transport-wide feedback report's packets, in the order they were sent, as it arrived at
  // `now_us` (our clock).
  void on_transport_feedback(std::span<const bwe::PacketFeedback> packets, std::int64_t now_us);

  std::uint32_t target_bitrate_bps() const;

  // Below this the picture is of no use; loss never pushes the rate lower.
  static constexpr std::uint32_t kMinBitrateBps = 50'000;

 private:
  void on_fraction_lost(std::uint8_t fraction_lost);
  void on_max_bitrate(std::uint64_t bitrate_bps);

  const std::uint32_t ssrc_;
  const std::uint8_t payload_type_;
  const std::uint32_t max_bitrate_bps_;
  mutable std::mutex mutex_;
  std::uint32_t loss_based_bps_;
  std::optional<std::uint64_t> max_bitrate_told_bps_;
  bwe::DelayBasedRate delay_based_;
  // None until the first transport-wide report: a server without it leaves loss and caps alone.
  std::optional<std::uint32_t> delay_based_share_bps_;
};

}  // namespace velmora::room
