#pragma once

#include <optional>
#include <string_view>

namespace velmora::platform::linux_host {

// The display system of the desktop session the program runs in. In a Wayland session a program
// may read neither the screen nor the keyboard itself: the desktop's portals hand out both, even
// to a program whose window goes through XWayland.
enum class DisplaySession { kX11, kWayland };

// XDG_SESSION_TYPE decides when it names one of the two; otherwise (unset, "tty", "unspecified")
// a non-empty WAYLAND_DISPLAY makes it Wayland, and everything else is X11.
DisplaySession display_session_from(std::optional<std::string_view> session_type,
                                    std::optional<std::string_view> wayland_display);

// The session of this process's environment.
DisplaySession current_display_session();

}  // namespace velmora::platform::linux_host
