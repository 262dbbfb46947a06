// Fitting a window's frame to the screens there are.
#pragma once

#include <optional>
#include <span>

namespace velmora::platform::linux_host {

// A rectangle in screen coordinates; the corner may lie left of or above the first screen.
struct WindowRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const WindowRect&) const = default;
};

struct WindowSize {
  int width = 0;
  int height = 0;
};

// `wanted` fitted to the screen it lies most on (the nearest one when it lies on none), out of
// the screens' available areas: its size no smaller than `minimum` and no larger than that area
// (the minimum wins on a screen smaller than it), its corner kept while at least half of the
// window lies on that screen, else moved the least way that brings it inside. None when there is
// no screen with an area.
std::optional<WindowRect> fit_window_to_screens(const WindowRect& wanted, WindowSize minimum,
                                                std::span<const WindowRect> available_areas);

}  // namespace velmora::platform::linux_host
