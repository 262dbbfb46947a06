// The values a restart hands to the program's next instance through its environment. They are
// read as untrusted text: anything but the exact form written here reads as nothing.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/linux/window_fit.h"

namespace velmora::platform::linux_host {

// Where the window of the instance that restarted stood.
struct WindowPlacement {
  WindowRect normal_geometry;  // the window's frame when not maximised
  bool is_maximized = false;
  bool operator==(const WindowPlacement&) const = default;
};

// The descriptor of the single-instance lock: a whole number above the standard streams.
std::optional<int> read_instance_lock_fd(std::string_view text);

// "x,y,width,height,maximised": whole numbers, the size above 0, the flag 0 or 1; the corner may
// be negative on a screen left of or above the first.
std::optional<WindowPlacement> read_window_placement(std::string_view text);
std::string window_placement_text(const WindowPlacement& placement);

}  // namespace velmora::platform::linux_host
