#include "room/description_limits.h"

#include <string_view>

namespace velmora::room {
namespace {

struct LineCounts {
  std::size_t media_sections = 0;
  std::size_t candidates = 0;
  // The first line, counted from 1, that is not "<letter>=<value>"; zero when there is none.
  std::size_t first_malformed = 0;
};

// The name of an attribute as GStreamer's parser reads it from the value of its line (what
// follows "a="): the value ends at its first CR or NUL; the blanks, tabs and form feeds before the
// name are skipped (GLib's white space, less the line ends that cannot be in a value; a vertical
// tab is none); the name runs to the first ":" or the value's end. The parser keeps at most 8191
// bytes of a name, which shortens only names far longer than the one counted here.
std::string_view attribute_name(std::string_view value) {
  value = value.substr(0, value.find_first_of(std::string_view("\r\0", 2)));
  const std::size_t name_start = value.find_first_not_of(" \t\f");
  if (name_start == std::string_view::npos) return {};
  value.remove_prefix(name_start);
  return value.substr(0, value.find(':'));
}

// Reads `sdp` as GStreamer's parser does: a line ends at LF, a CR before it is dropped. That
// parser also skips any white space before a line's type letter (blank lines, indents, a CR
// after the LF), so a line counted by its first two bytes alone could hide sections from us that
// the engine still sets up; such lines refuse the whole description instead. Candidates are the
// attributes the engine names "candidate", whatever white space stands before the name.
LineCounts count_lines(std::string_view sdp) {
  LineCounts counts;
  std::size_t number = 0;
  for (std::size_t start = 0; start < sdp.size();) {
    std::size_t end = sdp.find('\n', start);
    if (end == std::string_view::npos) end = sdp.size();
    std::string_view line = sdp.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    ++number;
    if (line.size() < 2 || line[0] < 'a' || line[0] > 'z' || line[1] != '=') {
      counts.first_malformed = number;
      return counts;
    }
    if (line[0] == 'm') ++counts.media_sections;
    if (line[0] == 'a' && attribute_name(line.substr(2)) == "candidate") ++counts.candidates;
    start = end + 1;
  }
  return counts;
}

}  // namespace

std::optional<std::string> refused_description(const SessionDescription& description,
                                               const DescriptionLimits& limits) {
  const std::string what = "an " + description.type;
  if (description.sdp.size() > limits.max_bytes) {
    return what + " of " + std::to_string(description.sdp.size()) + " bytes, more than the " +
           std::to_string(limits.max_bytes) + " this client takes";
  }
  const LineCounts counts = count_lines(description.sdp);
  if (counts.first_malformed != 0) {
    return what + " whose line " + std::to_string(counts.first_malformed) +
           " does not begin with a type letter and \"=\"";
  }
  if (counts.media_sections > limits.max_media_sections) {
    return what + " of " + std::to_string(counts.media_sections) +
           " media sections, more than the " + std::to_string(limits.max_media_sections) +
           " this client takes";
  }
  if (counts.candidates > limits.max_candidates) {
    return what + " of " + std::to_string(counts.candidates) + " ICE candidates, more than the " +
           std::to_string(limits.max_candidates) + " this client takes";
  }
  return std::nullopt;
}

std::optional<std::string> oversized_candidate(std::size_t bytes, const CandidateLimits& limits) {
  if (bytes <= limits.max_bytes) return std::nullopt;
  return "an ICE candidate of " + std::to_string(bytes) + " bytes, more than the " +
         std::to_string(limits.max_bytes) + " this client takes";
}

}  // namespace velmora::room
