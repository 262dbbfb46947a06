/*
 * Tests for a running window manager by reading _NET_SUPPORTING_WM_CHECK on the root and then on
 * the window it names.
 */
#include "platform/linux/x11/window_manager.h"

#include <cstring>
#include <optional>
#include <string_view>

#include "platform/linux/x11/xcb_handles.h"

namespace velmora::platform::x11 {
namespace {

std::optional<xcb_window_t> window_property(xcb_connection_t* c, xcb_window_t window,
                                            xcb_atom_t property) {
  const auto reply = take_reply(xcb_get_property_reply, c,
                                xcb_get_property(c, 0, window, property, XCB_ATOM_WINDOW, 0, 1));
  if (!reply || reply->type != XCB_ATOM_WINDOW || reply->format != 32 ||
      xcb_get_property_value_length(reply.get()) < 4) {
    return std::nullopt;
  }
  xcb_window_t value = XCB_NONE;
  std::memcpy(&value, xcb_get_property_value(reply.get()), sizeof value);
  return value;
}

}  // namespace

bool has_window_manager(xcb_connection_t* c, xcb_window_t root) {
  constexpr std::string_view kName = "_NET_SUPPORTING_WM_CHECK";
  const auto atom = take_reply(
      xcb_intern_atom_reply, c,
      xcb_intern_atom(c, 1, static_cast<std::uint16_t>(kName.size()), kName.data()));
  if (!atom || atom->atom == XCB_ATOM_NONE) return false;
  const auto on_root = window_property(c, root, atom->atom);
  if (!on_root || *on_root == XCB_NONE) return false;
  // The named window must name itself with the same property.
  return window_property(c, *on_root, atom->atom) == on_root;
}

}  // namespace velmora::platform::x11
