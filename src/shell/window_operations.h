#pragma once

#include "shell/plugin.h"

namespace velmora::shell {

// The page's operations on its own window (the configured one; the program has no other):
//   "window:is_maximized"     answers true or false
//   "window:minimize"         answers null
//   "window:toggle_maximize"  answers null
//   "window:close"            answers null; a close request that passes through the
//                             window-event listeners like the window manager's close, so they
//                             may keep the window (the program hides it to the tray, and ends
//                             where the desktop has none)
//   "window:start_dragging"   answers null; moves the window with the held mouse button
//   "window:set_fullscreen"   {fullscreen: true | false}, answers null
// Each rejects when the window is gone or the window system refused.
//
// Event kWindowResizedEvent, with a null payload, after every resize of that window.
inline constexpr const char* kWindowResizedEvent = "window-resized";

void add_window_operations(PluginHost& host);

}  // namespace velmora::shell
