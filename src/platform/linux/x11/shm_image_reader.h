#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace velmora::platform::x11 {

// Whether the display offers MIT-SHM, so that pictures can come through shared memory.
bool has_shared_memory_images(xcb_connection_t* connection);

// Reads a rectangle of a drawable in Z-pixmap format through a shared-memory segment: the server
// copies the pixels straight into memory this process maps, instead of sending them down the
// socket (the larger part of reading a window of a few megabytes). `size` is the byte count the
// rectangle takes. None when a step fails (no shared memory between this process and the server,
// as with a display on another machine); the caller then reads the plain way. Thread-safe: each
// call has its own segment.
std::optional<std::vector<std::uint8_t>> read_through_shared_memory(
    xcb_connection_t* connection, xcb_drawable_t drawable, std::int16_t x, std::int16_t y,
    std::uint16_t width, std::uint16_t height, std::size_t size);

}  // namespace velmora::platform::x11
