#pragma once

#include <string>

#include "shortcuts/accelerator.h"

namespace velmora::platform::portal {

// The accelerator as the desktop's shortcut descriptions write a trigger: modifiers CTRL, ALT,
// SHIFT and LOGO, then the key's XKB keysym name, joined by "+" ("CTRL+SHIFT+k", "F13",
// "Control_L"). A modifier key alone is its left-hand key.
std::string preferred_trigger(const shortcuts::Accelerator& accelerator);

}  // namespace velmora::platform::portal
