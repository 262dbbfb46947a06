#include "platform/linux/qt/restart_hand_over.h"

#include <QGuiApplication>
#include <QRect>
#include <QScreen>
#include <cstdlib>
#include <vector>

namespace velmora::platform::linux_qt {
namespace {

constexpr const char* kInstanceLockVariable = "VELMORA_RESTART_LOCK_FD";
constexpr const char* kWindowVariable = "VELMORA_RESTART_WINDOW";

HandedOver handed;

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
    handed.instance_lock_fd = linux_host::read_instance_lock_fd(*text);
  }
  if (const auto text = take_variable(kWindowVariable)) {
    handed.window = linux_host::read_window_placement(*text);
  }
}

const HandedOver& handed_over() {
  return handed;
}

std::optional<WindowPlacement> handed_window_on_screens(linux_host::WindowSize minimum) {
  if (!handed.window) return std::nullopt;
  // The screens may have changed since, and the value is only as good as whoever set it: the
  // window system takes sizes and places in 16 bits, and a window off every screen is lost.
  std::vector<linux_host::WindowRect> areas;
  for (const QScreen* screen : QGuiApplication::screens()) {
    const QRect area = screen->availableGeometry();
    areas.push_back({area.x(), area.y(), area.width(), area.height()});
  }
  const auto fitted =
      linux_host::fit_window_to_screens(handed.window->normal_geometry, minimum, areas);
  if (!fitted) return std::nullopt;
  return WindowPlacement{*fitted, handed.window->is_maximized};
}

std::string instance_lock_entry(int fd) {
  return std::string(kInstanceLockVariable) + "=" + std::to_string(fd);
}

std::string window_placement_entry(const WindowPlacement& placement) {
  return std::string(kWindowVariable) + "=" + linux_host::window_placement_text(placement);
}

}  // namespace velmora::platform::linux_qt
