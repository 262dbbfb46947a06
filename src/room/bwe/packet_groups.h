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
// Packets must come in the order they were sent.
class PacketGroups {
 public:
  // A packet sent this long after its group's first belongs to the next group.
  static constexpr std::int64_t kBurstUs = 5'000;

  // The delta between the two groups before this packet, when it starts a new group.
  std::optional<GroupDelta> add(const PacketFeedback& packet);

 private:
  struct Group {
    std::int64_t first_send_us = 0;
    std::int64_t first_arrival_us = 0;
  };
  std::optional<Group> current_;
  std::optional<Group> previous_;
};

}  // namespace velmora::room::bwe
