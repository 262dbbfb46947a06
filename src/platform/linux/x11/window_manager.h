#pragma once

#include <xcb/xcb.h>

namespace velmora::platform::x11 {

// Whether a window manager runs on the screen: the root names a check window, and that window
// names itself (one that died leaves the root's property behind, and its window gone).
bool has_window_manager(xcb_connection_t* connection, xcb_window_t root);

}  // namespace velmora::platform::x11
