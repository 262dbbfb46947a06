/*
 * Walks up from a window through its parents until the parent is the root (or none), and returns
 * that last window with its geometry and attributes. Each level is asked with one round trip.
 * top_level_of keeps only the window id.
 */
#include "platform/linux/x11/window_tree.h"

namespace velmora::platform::x11 {
namespace {

// Guards the walk up the window tree against a server that answers nonsense.
constexpr int kMaxTreeDepth = 64;

}  // namespace

std::optional<TopLevel> find_top_level(xcb_connection_t* c, xcb_window_t root,
                                       xcb_window_t window) {
  if (window == root) return std::nullopt;
  for (int depth = 0; depth < kMaxTreeDepth; ++depth) {
    // All three requests go out before any reply is awaited, so one level costs one round trip.
    const auto tree_cookie = xcb_query_tree(c, window);
    const auto geometry_cookie = xcb_get_geometry(c, window);
    const auto attributes_cookie = xcb_get_window_attributes(c, window);
    const auto tree = take_reply(xcb_query_tree_reply, c, tree_cookie);
    auto geometry = take_reply(xcb_get_geometry_reply, c, geometry_cookie);
    auto attributes = take_reply(xcb_get_window_attributes_reply, c, attributes_cookie);
    // A window destroyed during the walk fails a reply and ends it with none.
    if (!tree || !geometry || !attributes) return std::nullopt;
    if (tree->parent == root || tree->parent == XCB_NONE) {
      return TopLevel{window, std::move(geometry), std::move(attributes)};
    }
    // For a client inside a frame, the next pass reads the frame, whose parent is the root.
    window = tree->parent;
  }
  return std::nullopt;
}

std::optional<xcb_window_t> top_level_of(xcb_connection_t* c, xcb_window_t root,
                                         xcb_window_t window) {
  const auto top_level = find_top_level(c, root, window);
  if (!top_level) return std::nullopt;
  return top_level->window;
}

}  // namespace velmora::platform::x11
