/*
 * Finds the process behind a window on a connection of its own: the window's _NET_WM_PID property
 * is tried first, and failing that the X-Resource extension's local client pid for the window's
 * creator.
 */
#include "platform/linux/x11/window_process_id.h"

#include <xcb/res.h>

#include <cstring>
#include <string_view>

#include "platform/linux/x11/xcb_handles.h"

namespace velmora::platform::x11 {
namespace {

std::optional<std::uint32_t> announced_process(xcb_connection_t* c, xcb_window_t window) {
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
  // A zero pid counts as no answer, so the X-Resource lookup is tried next.
  if (pid == 0) return std::nullopt;
  return pid;
}

// The process of the client that created the window, as the server knows it (X-Resource 1.2).
std::optional<std::uint32_t> client_process(xcb_connection_t* c, xcb_window_t window) {
  const xcb_query_extension_reply_t* extension = xcb_get_extension_data(c, &xcb_res_id);
  if (extension == nullptr || extension->present == 0) return std::nullopt;
  const auto version = take_reply(xcb_res_query_version_reply, c, xcb_res_query_version(c, 1, 2));
  // Example: a server reporting 1.1 stops here, while one reporting 2.0 goes on.
  if (!version || version->server_major < 1 || (version->server_major == 1 && version->server_minor < 2)) {
    return std::nullopt;
  }
  const xcb_res_client_id_spec_t wanted{window, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
  const auto reply = take_reply(xcb_res_query_client_ids_reply, c, xcb_res_query_client_ids(c, 1, &wanted));
  if (!reply) return std::nullopt;
  for (auto ids = xcb_res_query_client_ids_ids_iterator(reply.get()); ids.rem > 0; xcb_res_client_id_value_next(&ids)) {
    // Ids of other kinds, or ids with no value, are skipped; the first non-zero pid wins.
    if ((ids.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) == 0 ||
        xcb_res_client_id_value_value_length(ids.data) < 1) {
      continue;
    }
    const std::uint32_t pid = xcb_res_client_id_value_value(ids.data)[0];
    if (pid != 0) return pid;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::uint32_t> window_process_id(std::uint32_t window, const char* display_name) {
  // Window 0 is no window, so nothing is looked up.
  if (window == 0) return std::nullopt;
  // The connection is held by `connection` for this call only; a failed connect is caught by the
  // error check below.
  const XcbConnection connection(xcb_connect(display_name, nullptr));
  xcb_connection_t* const c = connection.get();
  if (xcb_connection_has_error(c) != 0) return std::nullopt;
  // The server's record is asked for only when the window announces no pid.
  if (auto announced = announced_process(c, window)) return announced;
  return client_process(c, window);
}

}  // namespace velmora::platform::x11
