#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::share {

enum class SourceKind { kScreen, kWindow };

// The number names a monitor or a window of the display system (its 32-bit id, zero-extended).
struct SourceId {
  SourceKind kind = SourceKind::kScreen;
  std::uint64_t handle = 0;
};

// "screen:<n>" or "window:<n>", the number in unsigned decimal without leading zeros.
std::string format_source_id(SourceKind kind, std::uint32_t handle);

// Either the parsed id or the error text: "bad source" (no colon), "bad source id" (the number
// part is not an unsigned 64-bit decimal number) or "unknown source" (another kind).
struct SourceIdParse {
  std::optional<SourceId> id;
  std::string error;
};

SourceIdParse parse_source_id(std::string_view text);

}  // namespace velmora::share
