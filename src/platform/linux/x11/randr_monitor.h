#pragma once

#include <xcb/randr.h>

#include <optional>

#include "platform/linux/x11/screen_rect.h"
#include "platform/linux/x11/xcb_handles.h"

namespace velmora::platform::x11 {

// One RandR 1.5 monitor, found by the atom of its name; `info` points into `reply`.
struct RandrMonitor {
  XcbReply<xcb_randr_get_monitors_reply_t> reply;
  const xcb_randr_monitor_info_t* info = nullptr;
};

// None when the server does not answer or has no monitor of that name (any more).
inline std::optional<RandrMonitor> find_randr_monitor(xcb_connection_t* connection,
                                                      xcb_window_t root, xcb_atom_t name) {
  RandrMonitor found;
  found.reply = take_reply(xcb_randr_get_monitors_reply, connection,
                           xcb_randr_get_monitors(connection, root, 1));
  if (!found.reply) return std::nullopt;
  for (auto it = xcb_randr_get_monitors_monitors_iterator(found.reply.get()); it.rem > 0;
       xcb_randr_monitor_info_next(&it)) {
    if (it.data->name == name) {
      found.info = it.data;
      return found;
    }
  }
  return std::nullopt;
}

// The monitor's rectangle of the screen: what its capture reads, and what the listing shows of it.
inline ScreenRect monitor_rect(const xcb_randr_monitor_info_t& info) {
  return ScreenRect{info.x, info.y, info.width, info.height};
}

}  // namespace velmora::platform::x11
