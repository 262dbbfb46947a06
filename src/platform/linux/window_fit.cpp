#include "platform/linux/window_fit.h"

#include <algorithm>
#include <cstdint>

namespace velmora::platform::linux_host {
namespace {

// Coordinates and sizes may be anything an int holds: their sums are taken in 64 bits.
struct Span {
  std::int64_t start = 0;
  std::int64_t length = 0;
  std::int64_t end() const { return start + length; }
};

Span horizontal(const WindowRect& rect) {
  return {rect.x, rect.width};
}
Span vertical(const WindowRect& rect) {
  return {rect.y, rect.height};
}

std::int64_t overlap(Span a, Span b) {
  return std::max<std::int64_t>(0, std::min(a.end(), b.end()) - std::max(a.start, b.start));
}

std::int64_t overlap_area(const WindowRect& a, const WindowRect& b) {
  return overlap(horizontal(a), horizontal(b)) * overlap(vertical(a), vertical(b));
}

// How far a point lies outside a span; 0 inside it. Doubled, so that a centre stays whole.
std::int64_t doubled_gap(std::int64_t doubled_point, Span span) {
  if (doubled_point < 2 * span.start) return 2 * span.start - doubled_point;
  if (doubled_point > 2 * span.end()) return doubled_point - 2 * span.end();
  return 0;
}

// Squared distance (doubled) from the window's centre to the area; in floating point, as the
// square of a gap may pass 64 bits.
double distance_from_centre(const WindowRect& window, const WindowRect& area) {
  const auto dx =
      static_cast<double>(doubled_gap(2 * std::int64_t{window.x} + window.width, horizontal(area)));
  const auto dy =
      static_cast<double>(doubled_gap(2 * std::int64_t{window.y} + window.height, vertical(area)));
  return dx * dx + dy * dy;
}

// The screen the window belongs on: the one it covers most, else the nearest; the first of
// equals.
const WindowRect* chosen_area(const WindowRect& window, std::span<const WindowRect> areas) {
  const WindowRect* chosen = nullptr;
  std::int64_t chosen_overlap = 0;
  double chosen_distance = 0;
  for (const WindowRect& area : areas) {
    if (area.width <= 0 || area.height <= 0) continue;
    const std::int64_t covered = overlap_area(window, area);
    const double distance = distance_from_centre(window, area);
    const bool is_better = chosen == nullptr || covered > chosen_overlap ||
                           (covered == 0 && chosen_overlap == 0 && distance < chosen_distance);
    if (is_better) {
      chosen = &area;
      chosen_overlap = covered;
      chosen_distance = distance;
    }
  }
  return chosen;
}

// Within [start, end - length], or at start when the length does not fit.
std::int64_t moved_inside(std::int64_t start, std::int64_t length, Span area) {
  return std::max(area.start, std::min(start, area.end() - length));
}

}  // namespace

std::optional<WindowRect> fit_window_to_screens(const WindowRect& wanted, WindowSize minimum,
                                                std::span<const WindowRect> available_areas) {
  const WindowRect* area = chosen_area(wanted, available_areas);
  if (area == nullptr) return std::nullopt;
  WindowRect fitted = wanted;
  fitted.width = std::max(minimum.width, std::min(wanted.width, area->width));
  fitted.height = std::max(minimum.height, std::min(wanted.height, area->height));
  const std::int64_t window_area = std::int64_t{fitted.width} * fitted.height;
  if (2 * overlap_area(fitted, *area) < window_area) {
    fitted.x = static_cast<int>(moved_inside(fitted.x, fitted.width, horizontal(*area)));
    fitted.y = static_cast<int>(moved_inside(fitted.y, fitted.height, vertical(*area)));
  }
  return fitted;
}

}  // namespace velmora::platform::linux_host
