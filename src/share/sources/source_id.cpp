#include "share/sources/source_id.h"

#include <charconv>

namespace velmora::share {

std::string format_source_id(SourceKind kind, std::uint32_t handle) {
  return (kind == SourceKind::kScreen ? "screen:" : "window:") + std::to_string(handle);
}

SourceIdParse parse_source_id(std::string_view text) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return {std::nullopt, "bad source"};
  const std::string_view kind = text.substr(0, colon);
  std::string_view number = text.substr(colon + 1);

  // One leading "+" is part of the accepted number syntax; a "+" alone is not a number.
  if (!number.empty() && number.front() == '+') number.remove_prefix(1);
  std::uint64_t handle = 0;
  const char* const end = number.data() + number.size();
  const auto [stop, error] = std::from_chars(number.data(), end, handle, 10);
  // from_chars stops at the first character that is not a digit; anything left over, a sign,
  // an empty text or overflow makes the number bad.
  if (number.empty() || error != std::errc() || stop != end) {
    return {std::nullopt, "bad source id"};
  }

  if (kind == "screen") return {SourceId{SourceKind::kScreen, handle}, {}};
  if (kind == "window") return {SourceId{SourceKind::kWindow, handle}, {}};
  return {std::nullopt, "unknown source"};
}

}  // namespace velmora::share
