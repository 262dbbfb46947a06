#include "platform/linux/x11/window_frame.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/linux/x11/window_tree.h"
#include "platform/linux/x11/xcb_handles.h"

namespace velmora::platform::x11 {
namespace {

// X coordinates have 16 bits; a window manager that says more is cut to what can be drawn.
constexpr std::uint32_t kMaxExtent = 0x7FFF;

// Left, right, top, bottom; zeros when the window manager says nothing.
std::array<std::int64_t, 4> frame_extents_of(xcb_connection_t* c,
                                             xcb_get_property_cookie_t cookie) {
  std::array<std::uint32_t, 4> words{};
  const auto reply = take_reply(xcb_get_property_reply, c, cookie);
  if (reply && reply->type == XCB_ATOM_CARDINAL && reply->format == 32 &&
      xcb_get_property_value_length(reply.get()) >= 16) {
    std::memcpy(words.data(), xcb_get_property_value(reply.get()), sizeof words);
  }
  std::array<std::int64_t, 4> extents{};
  for (std::size_t at = 0; at < words.size(); ++at) extents[at] = std::min(words[at], kMaxExtent);
  return extents;
}

}  // namespace

std::optional<WindowFrame> read_window_frame(xcb_connection_t* c, xcb_window_t root,
                                             xcb_window_t client, xcb_atom_t frame_extents) {
  // The client's own questions go out first; their answers wait while the tree is walked.
  const auto client_cookie = xcb_get_geometry(c, client);
  const auto origin_cookie = xcb_translate_coordinates(c, client, root, 0, 0);
  const auto extents_cookie =
      xcb_get_property(c, 0, client, frame_extents, XCB_ATOM_CARDINAL, 0, 4);
  const auto top_level = find_top_level(c, root, client);
  const auto client_geometry = take_reply(xcb_get_geometry_reply, c, client_cookie);
  const auto origin = take_reply(xcb_translate_coordinates_reply, c, origin_cookie);
  const auto extents = frame_extents_of(c, extents_cookie);
  if (!top_level || !client_geometry || !origin) return std::nullopt;
  const xcb_get_geometry_reply_t& top_geometry = *top_level->geometry;

  // The translated point is inside the client's border; the frame starts further out.
  const std::int64_t border = client_geometry->border_width;
  const ScreenRect on_root{
      static_cast<std::int32_t>(origin->dst_x - border - extents[0]),
      static_cast<std::int32_t>(origin->dst_y - border - extents[2]),
      static_cast<std::uint32_t>(client_geometry->width + 2 * border + extents[0] + extents[1]),
      static_cast<std::uint32_t>(client_geometry->height + 2 * border + extents[2] + extents[3])};

  WindowFrame frame;
  frame.top_level = top_level->window;
  frame.visual = top_level->attributes->visual;
  frame.depth = top_geometry.depth;
  frame.is_viewable = top_level->attributes->map_state == XCB_MAP_STATE_VIEWABLE;
  frame.top_level_border = top_geometry.border_width;
  frame.pixmap_width = top_geometry.width + 2u * top_geometry.border_width;
  frame.pixmap_height = top_geometry.height + 2u * top_geometry.border_width;
  // A child of the root is placed by its border's outer corner, where its pixmap starts too.
  const ScreenRect in_pixmap{on_root.x - top_geometry.x, on_root.y - top_geometry.y,
                             on_root.width, on_root.height};
  const auto clipped = clip_to_drawable(in_pixmap, frame.pixmap_width, frame.pixmap_height);
  if (!clipped) return std::nullopt;
  frame.in_pixmap = *clipped;
  return frame;
}

}  // namespace velmora::platform::x11
