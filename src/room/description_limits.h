#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "room/signal_messages.h"

// What the room client takes from a server: descriptions and candidates beyond these sizes are
// refused before the media engine sees them, since the engine's time and threads grow with them
// (an offer of thousands of media sections keeps it busy for minutes and starts two threads per
// section). Pure functions; any thread.
namespace velmora::room {

struct DescriptionLimits {
  // A participant that subscribes to nothing gets one data section and a few media sections.
  std::size_t max_bytes = 256 * 1024;
  std::size_t max_media_sections = 64;
  std::size_t max_candidates = 256;
};

struct CandidateLimits {
  // A candidate as the server sends it (its JSON text) is a few hundred bytes.
  std::size_t max_bytes = 2048;
  // For one connection, over its whole life.
  std::size_t max_per_connection = 256;
};

// Why `description` ("the offer", "the answer") is refused, or nothing when every line has the
// form "<letter>=<value>" and it is within the limits.
std::optional<std::string> refused_description(const SessionDescription& description,
                                               const DescriptionLimits& limits = {});

// Why a candidate whose text takes `bytes` is refused for its size, or nothing.
std::optional<std::string> oversized_candidate(std::size_t bytes,
                                               const CandidateLimits& limits = {});

}  // namespace velmora::room
