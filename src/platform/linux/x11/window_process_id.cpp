#include "platform/linux/x11/window_process_id.h"

#include <cstring>
#include <string_view>

#include "platform/linux/x11/xcb_handles.h"
#include "platform/window_process.h"

namespace velmora::platform::x11 {

std::optional<std::uint32_t> window_process_id(std::uint32_t window, const char* display_name) {
  if (window == 0) return std::nullopt;
  const XcbConnection connection(xcb_connect(display_name, nullptr));
  xcb_connection_t* const c = connection.get();
  if (xcb_connection_has_error(c) != 0) return std::nullopt;
  constexpr std::string_view kName = "_NET_WM_PID";
  const auto atom = take_reply(xcb_intern_atom_reply, c,
                               xcb_intern_atom(c, 1, static_cast<std::uint16_t>(kName.size()), kName.data()));
  if (!atom || atom->atom == XCB_ATOM_NONE) return std::nullopt;
  const auto reply = take_reply(xcb_get_property_reply, c,
                                xcb_get_property(c, 0, window, atom->atom, XCB_ATOM_CARDINAL, 0, 1));
  if (!reply || reply->type != XCB_ATOM_CARDINAL || reply->format != 32 ||
      xcb_get_property_value_length(reply.get()) < 4) {
    return std::nullopt;
  }
  std::uint32_t pid = 0;
  std::memcpy(&pid, xcb_get_property_value(reply.get()), sizeof pid);
  if (pid == 0) return std::nullopt;
  return pid;
}

}  // namespace velmora::platform::x11

namespace velmora::platform {

std::optional<std::uint32_t> window_process_id(std::uint32_t window) {
  return x11::window_process_id(window);
}

}  // namespace velmora::platform
