#pragma once

#include <cstdint>
#include <optional>

namespace velmora::platform::x11 {

// The process that made a window on the display named by `display_name` (the program's own
// display when null): the `_NET_WM_PID` the window announces, or, when it announces none (many
// toolkits do not), the process the X server itself knows behind the window's client connection
// (the X-Resource extension's client ids; the server knows it for local clients). None when the
// window does not exist, neither says, or the display cannot be reached.
std::optional<std::uint32_t> window_process_id(std::uint32_t window, const char* display_name = nullptr);

}  // namespace velmora::platform::x11
