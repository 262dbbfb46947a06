#pragma once

#include <cstdint>
#include <optional>

namespace velmora::platform::x11 {

// The process that made a window, from the `_NET_WM_PID` it announces on the display named by
// `display_name` (the program's own display when null). None when the window does not exist, does
// not say, or the display cannot be reached.
std::optional<std::uint32_t> window_process_id(std::uint32_t window, const char* display_name = nullptr);

}  // namespace velmora::platform::x11
