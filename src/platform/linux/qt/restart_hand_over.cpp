#include "platform/linux/qt/restart_hand_over.h"

#include <charconv>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace velmora::platform::linux_qt {
namespace {

constexpr const char* kInstanceLockVariable = "VELMORA_RESTART_LOCK_FD";
constexpr const char* kWindowVariable = "VELMORA_RESTART_WINDOW";

HandedOver handed;

// Whole numbers separated by commas; none when anything else is in the text.
std::optional<std::vector<int>> integers(std::string_view text) {
  std::vector<int> values;
  while (true) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc()) return std::nullopt;
    values.push_back(value);
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    if (text.empty()) return values;
    if (text.front() != ',') return std::nullopt;
    text.remove_prefix(1);
  }
}

// Takes a variable out of the environment.
std::optional<std::string> take_variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  std::string text(value);
  ::unsetenv(name);
  return text;
}

}  // namespace

void take_hand_over_from_environment() {
  if (const auto text = take_variable(kInstanceLockVariable)) {
    if (const auto values = integers(*text); values && values->size() == 1 && values->front() > 2) {
      handed.instance_lock_fd = values->front();
    }
  }
  // "x,y,width,height,maximised"; the position may be negative on a screen left of the first.
  if (const auto text = take_variable(kWindowVariable)) {
    if (const auto v = integers(*text);
        v && v->size() == 5 && (*v)[2] > 0 && (*v)[3] > 0 && ((*v)[4] == 0 || (*v)[4] == 1)) {
      handed.window = WindowPlacement{QRect((*v)[0], (*v)[1], (*v)[2], (*v)[3]), (*v)[4] == 1};
    }
  }
}

const HandedOver& handed_over() {
  return handed;
}

std::string instance_lock_entry(int fd) {
  return std::string(kInstanceLockVariable) + "=" + std::to_string(fd);
}

std::string window_placement_entry(const WindowPlacement& placement) {
  const QRect& frame = placement.normal_geometry;
  return std::string(kWindowVariable) + "=" + std::to_string(frame.x()) + "," +
         std::to_string(frame.y()) + "," + std::to_string(frame.width()) + "," +
         std::to_string(frame.height()) + "," + (placement.is_maximized ? "1" : "0");
}

}  // namespace velmora::platform::linux_qt
