#pragma once

#include "shortcuts/global_shortcuts.h"

namespace velmora::platform {

// The desktop's backend for the session the program runs in: XInput 2 in an X11 session, the
// desktop's GlobalShortcuts portal in a Wayland session (an error where the desktop offers none).
shortcuts::GlobalShortcutsOutcome make_global_shortcuts(
    shortcuts::GlobalShortcuts::Listener listener,
    shortcuts::GlobalShortcuts::BindingListener binding_listener);

}  // namespace velmora::platform
