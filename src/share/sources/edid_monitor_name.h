#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace velmora::share {

// The monitor-name descriptor (tag 0xFC) of an EDID base block, without its line feed and
// padding. Empty when the block has no such descriptor; none when the bytes are no EDID block or
// the name is not printable ASCII.
std::optional<std::string> edid_monitor_name(std::span<const std::uint8_t> edid);

}  // namespace velmora::share
