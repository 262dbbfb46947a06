#pragma once

#include <cstdint>
#include <optional>

namespace velmora::platform {

// The process that made a window of the program's display; none when it cannot be known.
std::optional<std::uint32_t> window_process_id(std::uint32_t window);

}  // namespace velmora::platform
