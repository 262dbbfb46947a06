#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>

namespace velmora::platform::x11 {

// A rectangle in some window's coordinates (the root window's: on the screen).
struct ScreenRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const ScreenRect&) const = default;
};

// The part of `rect` inside a drawable of the given size, whose corner is 0, 0; none when nothing
// of it is. A read outside a drawable fails as a whole, so whatever is read is cut to it first: a
// monitor may reach past the root window while the screen is being reconfigured, a window's
// decorations past its top-level window.
inline std::optional<ScreenRect> clip_to_drawable(const ScreenRect& rect, std::uint32_t width,
                                                  std::uint32_t height) {
  const std::int64_t left = std::max<std::int64_t>(rect.x, 0);
  const std::int64_t top = std::max<std::int64_t>(rect.y, 0);
  const std::int64_t right = std::min<std::int64_t>(std::int64_t{rect.x} + rect.width, width);
  const std::int64_t bottom = std::min<std::int64_t>(std::int64_t{rect.y} + rect.height, height);
  if (right <= left || bottom <= top) return std::nullopt;
  return ScreenRect{static_cast<std::int32_t>(left), static_cast<std::int32_t>(top),
                    static_cast<std::uint32_t>(right - left),
                    static_cast<std::uint32_t>(bottom - top)};
}

}  // namespace velmora::platform::x11
