/*
 * Decides whether a visual's pixels can be read as they are: first the setup's byte order and the
 * pixmap format for the depth are checked, then the screen's visuals for the exact red, green and
 * blue masks.
 */
#include "platform/linux/x11/pixel_format.h"

namespace velmora::platform::x11 {

bool is_bgrx_picture(xcb_connection_t* connection, const xcb_screen_t* screen,
                     xcb_visualid_t visual, std::uint8_t depth) {
  const xcb_setup_t* const setup = xcb_get_setup(connection);
  if (setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST) return false;
  bool has_32_bit_pixels = false;
  for (auto formats = xcb_setup_pixmap_formats_iterator(setup); formats.rem > 0;
       xcb_format_next(&formats)) {
    // Each listed format of this depth overwrites the flag, so the last one decides; a depth the
    // server does not list leaves it false.
    if (formats.data->depth == depth) has_32_bit_pixels = formats.data->bits_per_pixel == 32;
  }
  if (!has_32_bit_pixels) return false;
  for (auto depths = xcb_screen_allowed_depths_iterator(screen); depths.rem > 0;
       xcb_depth_next(&depths)) {
    for (auto visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem > 0;
         xcb_visualtype_next(&visuals)) {
      if (visuals.data->visual_id != visual) continue;
      return visuals.data->red_mask == 0xFF0000 && visuals.data->green_mask == 0x00FF00 &&
             visuals.data->blue_mask == 0x0000FF;
    }
  }
  return false;
}

}  // namespace velmora::platform::x11
