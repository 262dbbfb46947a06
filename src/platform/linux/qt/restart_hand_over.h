#pragma once

#include <QRect>
#include <optional>
#include <string>

#include "shell/plugin.h"

namespace velmora::platform::linux_qt {

// Where the window of the instance that restarted stood.
struct WindowPlacement {
  QRect normal_geometry;  // the window's frame when not maximised
  bool is_maximized = false;
};

// What the instance that restarted in place of this one handed on through the environment.
struct HandedOver {
  std::optional<int> instance_lock_fd;
  std::optional<WindowPlacement> window;
};

// Reads the hand-over of a restart from the environment and removes it there, so that no process
// this one starts sees it. Call once, before any thread starts (the environment is not safe to
// change beside threads that read it).
void take_hand_over_from_environment();

// What `take_hand_over_from_environment` found; empty on an ordinary start.
const HandedOver& handed_over();

// The environment entries that hand the lock descriptor and the window's place to the next
// instance.
std::string instance_lock_entry(int fd);
std::string window_placement_entry(const WindowPlacement& placement);

}  // namespace velmora::platform::linux_qt
