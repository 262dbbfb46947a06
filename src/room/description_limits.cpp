#include "room/description_limits.h"

#include <string_view>

namespace velmora::room {
namespace {

// Counts the lines of `sdp` that begin with `prefix`, reading it once.
std::size_t count_lines(std::string_view sdp, std::string_view prefix) {
  std::size_t count = 0;
  for (std::size_t start = 0; start < sdp.size();) {
    if (sdp.compare(start, prefix.size(), prefix) == 0) ++count;
    const std::size_t end = sdp.find('\n', start);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return count;
}

}  // namespace

std::optional<std::string> oversized_description(const SessionDescription& description,
                                                 const DescriptionLimits& limits) {
  const std::string what = "an " + description.type;
  if (description.sdp.size() > limits.max_bytes) {
    return what + " of " + std::to_string(description.sdp.size()) + " bytes, more than the " +
           std::to_string(limits.max_bytes) + " this client takes";
  }
  if (const std::size_t sections = count_lines(description.sdp, "m="); sections > limits.max_media_sections) {
    return what + " of " + std::to_string(sections) + " media sections, more than the " +
           std::to_string(limits.max_media_sections) + " this client takes";
  }
  if (const std::size_t candidates = count_lines(description.sdp, "a=candidate:");
      candidates > limits.max_candidates) {
    return what + " of " + std::to_string(candidates) + " ICE candidates, more than the " +
           std::to_string(limits.max_candidates) + " this client takes";
  }
  return std::nullopt;
}

std::optional<std::string> oversized_candidate(std::size_t bytes, const CandidateLimits& limits) {
  if (bytes <= limits.max_bytes) return std::nullopt;
  return "an ICE candidate of " + std::to_string(bytes) + " bytes, more than the " + std::to_string(limits.max_bytes) +
         " this client takes";
}

}  // namespace velmora::room
