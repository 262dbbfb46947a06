/*
 * Parses and writes the text values handed to the next instance. integers splits a comma list
 * strictly, and each reader then checks the count and range of what it got.
 */
#include "platform/linux/hand_over_values.h"

#include <charconv>
#include <vector>

namespace velmora::platform::linux_host {
namespace {

// Whole numbers separated by commas; none when anything else is in the text, or a number does
// not fit an int.
std::optional<std::vector<int>> integers(std::string_view text) {
  std::vector<int> values;
  while (true) {
    int value = 0;
    // from_chars takes an optional minus but no plus or spaces; "", "1," and "1,,2" all fail here,
    // and so does a number too large for int.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc()) return std::nullopt;
    values.push_back(value);
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    if (text.empty()) return values;
    if (text.front() != ',') return std::nullopt;
    text.remove_prefix(1);
  }
}

}  // namespace

std::optional<int> read_instance_lock_fd(std::string_view text) {
  const auto values = integers(text);
  // Above 2 so the lock can never be stdin, stdout or stderr; "3" reads as 3, "2" or "3,4" as
  // nothing.
  if (!values || values->size() != 1 || values->front() <= 2) return std::nullopt;
  return values->front();
}

std::optional<WindowPlacement> read_window_placement(std::string_view text) {
  const auto values = integers(text);
  if (!values || values->size() != 5) return std::nullopt;
  const WindowRect frame{(*values)[0], (*values)[1], (*values)[2], (*values)[3]};
  const int maximised = (*values)[4];
  // "-5,10,800,600,1" is accepted; a width of 0 or a flag of 2 reads as nothing.
  if (frame.width <= 0 || frame.height <= 0 || (maximised != 0 && maximised != 1)) {
    return std::nullopt;
  }
  return WindowPlacement{frame, maximised == 1};
}

// Writes exactly the form read_window_placement reads back.
std::string window_placement_text(const WindowPlacement& placement) {
  const WindowRect& frame = placement.normal_geometry;
  return std::to_string(frame.x) + "," + std::to_string(frame.y) + "," +
         std::to_string(frame.width) + "," + std::to_string(frame.height) + "," +
         (placement.is_maximized ? "1" : "0");
}

}  // namespace velmora::platform::linux_host
