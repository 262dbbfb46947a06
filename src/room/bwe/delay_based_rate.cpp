#include "room/bwe/delay_based_rate.h"

#include <algorithm>
#include <cmath>

namespace velmora::room::bwe {
namespace {

// What arrived is measured over this window: long enough to span a few frames, short enough to
// follow a path that has just narrowed.
constexpr std::int64_t kReceivedWindowUs = 500'000;
// Far from the path's known capacity the rate grows by 8 % a second.
constexpr double kMultiplicativeGrowthPerSecond = 1.08;
// Near it, by about one packet per response time (a round trip and the feedback's interval).
constexpr double kAdditiveGrowthBpsPerSecond = 1200 * 8 / 0.2;
// The rate never grows past what arrived by more than this: an encoder that sends less than it
// may (a still picture) must not leave a rate the path never proved.
constexpr double kMaxOverReceived = 1.5;
constexpr double kOverReceivedSlackBps = 10'000;

}  // namespace

DelayBasedRate::DelayBasedRate(std::uint32_t start_bps, std::uint32_t min_bps, std::uint32_t max_bps)
    : min_bps_(std::min(min_bps, max_bps)), max_bps_(max_bps), rate_bps_(std::clamp<double>(start_bps, min_bps_, max_bps_)) {}

void DelayBasedRate::on_feedback(std::span<const PacketFeedback> packets, std::int64_t now_us) {
  PathUse use = trend_.state();
  for (const PacketFeedback& packet : packets) {
    if (!packet.arrival_time_us) continue;
    note_received(packet);
    if (const auto delta = groups_.add(packet)) use = trend_.add(*delta);
  }
  update_rate(use, now_us);
}

void DelayBasedRate::note_received(const PacketFeedback& packet) {
  received_.push_back({*packet.arrival_time_us, packet.size_bytes, packet.payload_type});
  const std::int64_t newest = received_.back().arrival_time_us;
  while (!received_.empty() && newest - received_.front().arrival_time_us > kReceivedWindowUs) received_.pop_front();
}

std::uint32_t DelayBasedRate::received_bps() const {
  std::uint64_t bytes = 0;
  for (const Received& packet : received_) bytes += packet.size_bytes;
  return static_cast<std::uint32_t>(bytes * 8 * 1'000'000 / kReceivedWindowUs);
}

std::uint32_t DelayBasedRate::received_bps_other_than(std::uint8_t payload_type) const {
  std::uint64_t bytes = 0;
  for (const Received& packet : received_)
    if (packet.payload_type != payload_type) bytes += packet.size_bytes;
  return static_cast<std::uint32_t>(bytes * 8 * 1'000'000 / kReceivedWindowUs);
}

void DelayBasedRate::update_rate(PathUse use, std::int64_t now_us) {
  const double elapsed_s =
      last_update_us_ ? std::clamp(static_cast<double>(now_us - *last_update_us_) / 1e6, 0.0, 1.0) : 0.0;
  last_update_us_ = now_us;
  const double received = received_bps();

  if (use == PathUse::kOverusing) {
    // A queue builds up: send a share of what gets through, so that it drains.
    const double cut = kDecreaseFactor * (received > 0 ? received : rate_bps_);
    if (cut < rate_bps_) rate_bps_ = cut;
    if (received > 0) {
      // The capacity estimate follows what arrived at each overflow; a far-off value starts it anew.
      if (capacity_bps_ && std::fabs(received - *capacity_bps_) > 3 * std::sqrt(capacity_variance_) * *capacity_bps_)
        capacity_bps_.reset();
      if (!capacity_bps_) {
        capacity_bps_ = received;
      } else {
        const double error = (received - *capacity_bps_) / *capacity_bps_;
        capacity_bps_ = 0.95 * *capacity_bps_ + 0.05 * received;
        capacity_variance_ = std::clamp(0.95 * capacity_variance_ + 0.05 * error * error, 0.0004, 2.5);
      }
    }
    is_holding_ = true;
  } else if (use == PathUse::kUnderusing) {
    // The queue drains: wait for it before sending more.
    is_holding_ = true;
  } else if (is_holding_) {
    is_holding_ = false;
  } else {
    const bool is_near_capacity =
        capacity_bps_ && rate_bps_ < *capacity_bps_ * (1 + 3 * std::sqrt(capacity_variance_));
    double grown = is_near_capacity ? rate_bps_ + kAdditiveGrowthBpsPerSecond * elapsed_s
                                    : rate_bps_ * std::pow(kMultiplicativeGrowthPerSecond, elapsed_s);
    if (received > 0) grown = std::min(grown, std::max(rate_bps_, kMaxOverReceived * received + kOverReceivedSlackBps));
    rate_bps_ = grown;
  }
  rate_bps_ = std::clamp(rate_bps_, min_bps_, max_bps_);
}

}  // namespace velmora::room::bwe
