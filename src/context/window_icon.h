#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace velmora {

// A window or tray icon as RGBA bytes, 4 a pixel, rows from the top.
struct WindowIcon {
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Decodes the embedded PNG of the program's icon. Empty input or a file that does not decode
// leaves the icon absent; no error is reported here (the tray set-up reports the absence).
std::optional<WindowIcon> decode_window_icon(std::span<const std::uint8_t> png_bytes);

}  // namespace velmora
