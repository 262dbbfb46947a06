#pragma once

#include <xcb/xcb.h>

#include <cstdint>

namespace velmora::platform::x11 {

// Whether a picture of this visual and depth reads back in the one layout the program converts:
// 32 bits a pixel, little-endian, red in bits 16-23, green in 8-15 and blue in 0-7 (in memory:
// blue, green, red, unused; libyuv's "ARGB").
bool is_bgrx_picture(xcb_connection_t* connection, const xcb_screen_t* screen,
                     xcb_visualid_t visual, std::uint8_t depth);

}  // namespace velmora::platform::x11
