/*
 * Sorts reported packets into send bursts and, when a packet opens a new burst, yields the send
 * and arrival gaps between the two finished groups before it, so the first delta only comes once a
 * third group starts. Packets that never arrived, or were sent before the current group, are
 * dropped.
 */
#include "room/bwe/packet_groups.h"

#include <algorithm>

namespace velmora::room::bwe {

std::optional<GroupDelta> PacketGroups::add(const PacketFeedback& packet) {
  if (!packet.arrival_time_us) return std::nullopt;
  const std::int64_t sent = packet.send_time_us;
  const std::int64_t arrived = *packet.arrival_time_us;
  if (current_ && sent < current_->first_send_us) return std::nullopt;  // sent before this group: stale
  if (current_ && sent - current_->first_send_us <= kBurstUs) {
    current_->first_arrival_us = std::min(current_->first_arrival_us, arrived);
    current_->last_arrival_us = std::max(current_->last_arrival_us, arrived);
    return std::nullopt;
  }
  // Example: the group's first packet was sent at 0 and arrived at 100000, its last arrived at
  // 101000; a burst sent at 10000 that arrives at 103000 is 2000 behind, and 3000 after the first
  // against 10000 sent, so the group now stands for it.
  if (current_ && was_held_up_with_current(sent, arrived)) {
    current_->first_send_us = sent;
    current_->first_arrival_us = arrived;
    current_->last_arrival_us = std::max(current_->last_arrival_us, arrived);
    return std::nullopt;
  }
  std::optional<GroupDelta> delta;
  if (current_ && previous_) {
    delta = GroupDelta{current_->first_send_us - previous_->first_send_us,
                       current_->first_arrival_us - previous_->first_arrival_us, current_->first_arrival_us};
  }
  previous_ = current_;
  current_ = Group{sent, arrived, arrived, arrived};
  return delta;
}

bool PacketGroups::was_held_up_with_current(std::int64_t sent, std::int64_t arrived) const {
  const bool is_right_behind = arrived - current_->last_arrival_us <= kHeldUpGapUs;
  const bool came_sooner_than_sent = arrived - current_->first_arrival_us < sent - current_->first_send_us;
  return is_right_behind && came_sooner_than_sent && arrived - current_->run_start_arrival_us < kMaxHeldUpRunUs;
}

}  // namespace velmora::room::bwe
