#pragma once

#include <xcb/render.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <optional>

#include "platform/linux/x11/screen_rect.h"
#include "platform/linux/x11/xcb_handles.h"

namespace velmora::platform::x11 {

using XcbPicture = XcbResource<xcb_render_free_picture>;

// A picture made smaller by the X server before it is read: the Render extension halves it, each
// pixel the average of a 2 x 2 block (bilinear filtering at the points between four source
// pixels), as often as it stays at least a given width. A listing's thumbnails then travel over
// the socket, and are copied on both sides of it, at a quarter of their size or less.
//
// One instance serves one connection on one thread.
class RenderReducer {
 public:
  // Asks the server for Render and its picture formats; without them nothing is ever halved.
  RenderReducer(xcb_connection_t* connection, const xcb_screen_t* screen);

  // The result: a pixmap of the screen's root depth, `size` of it in use. The requests go out
  // unchecked, the first with `first_request`: `was_refused_since` tells once the pixmap has been
  // read.
  struct Reduced {
    XcbPixmap pixmap;
    ScreenRect size;
    std::uint32_t first_request = 0;
  };

  // `rect` of `drawable` (of `visual`; windows with what lies inside them), halved while at
  // least `width_at_least_px` wide. None when it is narrower than twice that, or Render cannot
  // draw it; errors of the server show only when the result is read.
  std::optional<Reduced> halve(xcb_drawable_t drawable, xcb_visualid_t visual,
                               const ScreenRect& rect, std::uint32_t width_at_least_px);

 private:
  std::optional<xcb_render_pictformat_t> format_of(xcb_visualid_t visual) const;

  xcb_connection_t* connection_;
  const xcb_screen_t* screen_;
  XcbReply<xcb_render_query_pict_formats_reply_t> formats_;
  // The root depth's picture format, in which every halving is drawn.
  std::optional<xcb_render_pictformat_t> result_format_;
};

}  // namespace velmora::platform::x11
