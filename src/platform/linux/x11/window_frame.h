#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <optional>

#include "platform/linux/x11/screen_rect.h"

namespace velmora::platform::x11 {

// A window as the picker lists it and the share sends it: the client window with its border and
// the decorations the window manager says it drew around it (_NET_FRAME_EXTENTS), cut to the
// picture of the top-level window that holds it. Without a window manager that is the window and
// its border.
struct WindowFrame {
  // The root's child that holds the client; its Composite pixmap has the frame's picture.
  xcb_window_t top_level = XCB_NONE;
  xcb_visualid_t visual = XCB_NONE;
  std::uint8_t depth = 0;
  bool is_viewable = false;
  // The top-level's pixmap: its window with its border, from the border's outer corner.
  std::uint32_t pixmap_width = 0;
  std::uint32_t pixmap_height = 0;
  std::uint32_t top_level_border = 0;
  // The frame within that pixmap.
  ScreenRect in_pixmap;
};

// None when the window is gone or nothing of its frame is on its top-level window.
// `frame_extents` is the atom of _NET_FRAME_EXTENTS (XCB_ATOM_NONE: no decorations are known).
std::optional<WindowFrame> read_window_frame(xcb_connection_t* connection, xcb_window_t root,
                                             xcb_window_t client, xcb_atom_t frame_extents);

}  // namespace velmora::platform::x11
