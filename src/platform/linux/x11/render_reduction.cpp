/*
 * Shrinks a rectangle of a drawable on the X server through Render. The constructor checks the
 * extension and its version and keeps the picture formats. `halve` looks up the source visual's
 * format, sets a scaling transform and a bilinear filter on a source picture, and composites it
 * into a new pixmap. It repeats this with each result as the next source. No request waits for a
 * reply, so failures surface only when the pixmap is read.
 */
#include "platform/linux/x11/render_reduction.h"

#include <string_view>

namespace velmora::platform::x11 {
namespace {

constexpr std::string_view kBilinear = "bilinear";

xcb_render_fixed_t fixed(std::int32_t value) {
  // Render's fixed type is 16.16, so fixed(2) is 131072: the integer shifted up sixteen bits.
  return static_cast<xcb_render_fixed_t>(value * 65536);
}

}  // namespace

RenderReducer::RenderReducer(xcb_connection_t* connection, const xcb_screen_t* screen)
    : connection_(connection), screen_(screen) {
  const auto* render = xcb_get_extension_data(connection, &xcb_render_id);
  if (render == nullptr || render->present == 0) return;
  // Transforms and filters came with 0.6.
  const auto version = take_reply(xcb_render_query_version_reply, connection,
                                  xcb_render_query_version(connection, 0, 11));
  if (!version || (version->major_version == 0 && version->minor_version < 6)) return;
  formats_ = take_reply(xcb_render_query_pict_formats_reply, connection,
                        xcb_render_query_pict_formats(connection));
  // Stays none when the root visual has no picture format, and then every later `halve` returns
  // none.
  if (formats_) result_format_ = format_of(screen->root_visual);
}

std::optional<xcb_render_pictformat_t> RenderReducer::format_of(xcb_visualid_t visual) const {
  for (auto screens = xcb_render_query_pict_formats_screens_iterator(formats_.get());
       screens.rem > 0; xcb_render_pictscreen_next(&screens)) {
    for (auto depths = xcb_render_pictscreen_depths_iterator(screens.data); depths.rem > 0;
         xcb_render_pictdepth_next(&depths)) {
      for (auto visuals = xcb_render_pictdepth_visuals_iterator(depths.data); visuals.rem > 0;
           xcb_render_pictvisual_next(&visuals)) {
        if (visuals.data->visual == visual) return visuals.data->format;
      }
    }
  }
  return std::nullopt;
}

std::optional<RenderReducer::Reduced> RenderReducer::halve(xcb_drawable_t drawable,
                                                           xcb_visualid_t visual,
                                                           const ScreenRect& rect,
                                                           std::uint32_t width_at_least_px) {
  // Example: a 1000-pixel-wide rect with a floor of 300 halves once to 500; with a floor of 600 it
  // returns none, since 500 is too narrow.
  if (!result_format_ || width_at_least_px == 0 || rect.width / 2 < width_at_least_px ||
      rect.height < 2) {
    return std::nullopt;
  }
  const auto source_format = format_of(visual);
  if (!source_format) return std::nullopt;
  xcb_connection_t* const c = connection_;

  // A window's picture holds its children too, as its image does.
  const std::uint32_t include_inferiors = XCB_SUBWINDOW_MODE_INCLUDE_INFERIORS;
  XcbPicture source(c, xcb_generate_id(c));
  const std::uint32_t first_request =
      xcb_render_create_picture(c, source.id(), drawable, *source_format,
                                XCB_RENDER_CP_SUBWINDOW_MODE, &include_inferiors)
          .sequence;
  // Each target pixel's centre, doubled, falls between four source pixels; the first step also
  // moves to the rectangle's corner.
  std::int32_t offset_x = rect.x;
  std::int32_t offset_y = rect.y;
  ScreenRect size{0, 0, rect.width, rect.height};
  std::optional<Reduced> result;
  // Example with 1000 x 600 and a floor of 200: 500 x 300, then 250 x 150; 125 would be too
  // narrow, so the result is 250 x 150. Odd sizes round down.
  while (size.width / 2 >= width_at_least_px && size.height >= 2) {
    size.width /= 2;
    size.height /= 2;
    // Maps each target point (x, y) to the source point (2x + offset_x, 2y + offset_y).
    const xcb_render_transform_t halving{fixed(2), 0, fixed(offset_x), 0, fixed(2), fixed(offset_y),
                                         0,        0, fixed(1)};
    xcb_render_set_picture_transform(c, source.id(), halving);
    xcb_render_set_picture_filter(c, source.id(), static_cast<std::uint16_t>(kBilinear.size()),
                                  kBilinear.data(), 0, nullptr);
    XcbPixmap pixmap(c, xcb_generate_id(c));
    xcb_create_pixmap(c, screen_->root_depth, pixmap.id(), screen_->root,
                      static_cast<std::uint16_t>(size.width),
                      static_cast<std::uint16_t>(size.height));
    XcbPicture target(c, xcb_generate_id(c));
    xcb_render_create_picture(c, target.id(), pixmap.id(), *result_format_, 0, nullptr);
    xcb_render_composite(c, XCB_RENDER_PICT_OP_SRC, source.id(), XCB_NONE, target.id(), 0, 0, 0, 0,
                         0, 0, static_cast<std::uint16_t>(size.width),
                         static_cast<std::uint16_t>(size.height));
    // The next halving starts from this one.
    source = std::move(target);
    result = Reduced{std::move(pixmap), size, first_request};
    // Later passes read a pixmap that already starts at the rectangle's corner.
    offset_x = 0;
    offset_y = 0;
  }
  return result;
}

}  // namespace velmora::platform::x11
