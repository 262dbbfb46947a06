#pragma once

#include <xcb/xcb.h>

#include <optional>

#include "platform/linux/x11/xcb_handles.h"

namespace velmora::platform::x11 {

// The root's child that holds a window, with its geometry and attributes.
struct TopLevel {
  xcb_window_t window = XCB_NONE;
  XcbReply<xcb_get_geometry_reply_t> geometry;
  XcbReply<xcb_get_window_attributes_reply_t> attributes;
};

// The root's child that holds `window`: the frame a reparenting window manager put around it, or
// the window itself when it sits on the root. Each level's geometry and attributes are asked with
// its place in the tree, so they come without a round trip of their own. None when the window is
// gone, is the root, or the tree is deeper than any real one.
std::optional<TopLevel> find_top_level(xcb_connection_t* connection, xcb_window_t root,
                                       xcb_window_t window);

// Only which window that is.
std::optional<xcb_window_t> top_level_of(xcb_connection_t* connection, xcb_window_t root,
                                         xcb_window_t window);

}  // namespace velmora::platform::x11
