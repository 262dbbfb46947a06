#pragma once

#include <optional>
#include <string>

#include "platform/linux/hand_over_values.h"
#include "shell/plugin.h"

namespace velmora::platform::linux_qt {

using linux_host::WindowPlacement;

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

// The handed window's place fitted to the screens there are now, for a window of at least
// `minimum` size; none on an ordinary start or when there is no screen to put it on. Needs the
// application's screens: call it after the QApplication is made.
std::optional<WindowPlacement> handed_window_on_screens(linux_host::WindowSize minimum);

// The environment entries that hand the lock descriptor and the window's place to the next
// instance.
std::string instance_lock_entry(int fd);
std::string window_placement_entry(const WindowPlacement& placement);

}  // namespace velmora::platform::linux_qt
