#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <span>

#include "room/bwe/delay_trend.h"
#include "room/bwe/packet_feedback.h"
#include "room/bwe/packet_groups.h"

namespace velmora::room::bwe {

// The rate the whole connection may send at, from the transport-wide feedback: packet groups,
// the delay trend, then a rate that is cut to a share of what arrived when a queue builds up,
// held while it drains, and raised again while the path keeps up (quickly far from the rate at
// which it last overflowed, slowly near it). It also knows what each stream's packets reached
// the receiver at. One thread at a time.
class DelayBasedRate {
 public:
  DelayBasedRate(std::uint32_t start_bps, std::uint32_t min_bps, std::uint32_t max_bps);

  // One report's packets, in the order they were sent, as it arrived at `now_us` (our clock).
  void on_feedback(std::span<const PacketFeedback> packets, std::int64_t now_us);

  std::uint32_t estimate_bps() const { return static_cast<std::uint32_t>(rate_bps_); }
  // What arrived at the receiver over the last second: all packets, or those of other streams.
  std::uint32_t received_bps() const;
  std::uint32_t received_bps_other_than(std::uint8_t payload_type) const;
  PathUse path_use() const { return trend_.state(); }

  // A cut leaves this share of what arrived.
  static constexpr double kDecreaseFactor = 0.85;

 private:
  void update_rate(PathUse use, std::int64_t now_us);
  void note_received(const PacketFeedback& packet);

  struct Received {
    std::int64_t arrival_time_us;
    std::uint32_t size_bytes;
    std::uint8_t payload_type;
  };

  const double min_bps_;
  const double max_bps_;
  double rate_bps_;
  PacketGroups groups_;
  DelayTrend trend_;
  std::deque<Received> received_;
  bool is_holding_ = false;
  std::optional<std::int64_t> last_update_us_;
  // What arrived when the path last overflowed, averaged: the rate the path carries.
  std::optional<double> capacity_bps_;
  double capacity_variance_ = 0.4;
};

}  // namespace velmora::room::bwe
