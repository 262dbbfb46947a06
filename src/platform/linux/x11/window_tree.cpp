#include "platform/linux/x11/window_tree.h"

#include "platform/linux/x11/xcb_handles.h"

namespace velmora::platform::x11 {
namespace {

// Guards the walk up the window tree against a server that answers nonsense.
constexpr int kMaxTreeDepth = 64;

}  // namespace

std::optional<xcb_window_t> top_level_of(xcb_connection_t* c, xcb_window_t root,
                                         xcb_window_t window) {
  if (window == root) return std::nullopt;
  for (int depth = 0; depth < kMaxTreeDepth; ++depth) {
    const auto tree = take_reply(xcb_query_tree_reply, c, xcb_query_tree(c, window));
    if (!tree) return std::nullopt;
    if (tree->parent == root || tree->parent == XCB_NONE) return window;
    window = tree->parent;
  }
  return std::nullopt;
}

}  // namespace velmora::platform::x11
