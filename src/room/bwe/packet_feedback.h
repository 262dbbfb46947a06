#pragma once

#include <cstdint>
#include <optional>

namespace velmora::room::bwe {

// One packet we sent, as the receiver's transport-wide feedback reports it: when it left here
// (our clock) and when it arrived there (the receiver's clock), or that it never arrived. The two
// clocks are unrelated; only differences within each mean something.
struct PacketFeedback {
  std::uint16_t sequence = 0;
  std::int64_t send_time_us = 0;
  std::optional<std::int64_t> arrival_time_us;
  std::uint32_t size_bytes = 0;
  // Which stream it belonged to: the estimate leaves the other streams' share out of the video's.
  std::uint8_t payload_type = 0;
};

}  // namespace velmora::room::bwe
