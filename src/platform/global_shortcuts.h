#pragma once

#include "shortcuts/global_shortcuts.h"

namespace velmora::platform {

// The desktop's backend, on the display the program runs on.
shortcuts::GlobalShortcutsOutcome make_global_shortcuts(
    shortcuts::GlobalShortcuts::Listener listener);

}  // namespace velmora::platform
