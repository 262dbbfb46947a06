#pragma once

#include <xcb/xcb.h>

#include <optional>

namespace velmora::platform::x11 {

// The root's child that holds `window`: the frame a reparenting window manager put around it, or
// the window itself when it sits on the root. None when the window is gone, is the root, or the
// tree is deeper than any real one.
std::optional<xcb_window_t> top_level_of(xcb_connection_t* connection, xcb_window_t root,
                                         xcb_window_t window);

}  // namespace velmora::platform::x11
