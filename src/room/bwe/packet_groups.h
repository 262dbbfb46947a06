#pragma once

#include <cstdint>
#include <optional>

#include "room/bwe/packet_feedback.h"

namespace velmora::room::bwe {

// How one group of packets arrived compared with how it was sent, against the group before.
struct GroupDelta {
  std::int64_t send_delta_us = 0;
  std::int64_t arrival_delta_us = 0;
  // When the later group's last packet arrived (the receiver's clock).
  std::int64_t arrival_time_us = 0;
};

// Gathers the packets that arrived into groups sent in one burst (a frame's packets leave
// together): a delay that grows between groups, not within one, is what a queue on the path
// shows. Groups are compared by their first packets: a burst's later packets wait behind its
// own earlier ones at a narrow link, which says how big the frame was, not whether the path
// keeps up; the next burst's first packet waits only when the last one has not yet drained.
//
// Bursts that were sent apart but arrive together, each right behind the one before and sooner
// after it than it was sent, were held up on their way and let go at once: a sender or receiver
// that did not get the processor for a while. Such a run is one group, stood for by its newest
// burst, whose delay is what the path itself added; its older bursts' delay was only the wait.
// Packets must come in the order they were sent.
class PacketGroups {
 public:
  // A packet sent this long after its group's first belongs to the next group.
  static constexpr std::int64_t kBurstUs = 5'000;
  // A burst that arrives within this of the group's last packet, and sooner than it was sent,
  // was held up with it.
  static constexpr std::int64_t kHeldUpGapUs = 5'000;
  // A run of held-up bursts is cut off after this long, so that a standing queue that drains
  // still yields a group now and then.
  static constexpr std::int64_t kMaxHeldUpRunUs = 100'000;

  // The delta between the two groups before this packet, when it starts a new group.
  std::optional<GroupDelta> add(const PacketFeedback& packet);

 private:
  struct Group {
    // The burst that stands for the group: when its first packet left and arrived.
    std::int64_t first_send_us = 0;
    std::int64_t first_arrival_us = 0;
    // The group's latest arrival, and when its run of held-up bursts began to arrive.
    std::int64_t last_arrival_us = 0;
    std::int64_t run_start_arrival_us = 0;
  };
  bool was_held_up_with_current(std::int64_t sent, std::int64_t arrived) const;

  std::optional<Group> current_;
  std::optional<Group> previous_;
};

}  // namespace velmora::room::bwe
