#pragma once

#include "shell/plugin.h"

namespace velmora::shell {

// The application's page operations:
//   "app:version"         answers the application's version text from the configuration ("0.6.1")
//   "app:tray_available"  answers whether the desktop shows tray icons now (true or false): with
//                         a tray a close request hides the window, without one it ends the program
//
// Event kTrayAvailableEvent, with true or false, whenever a tray host comes or goes.
inline constexpr const char* kTrayAvailableEvent = "tray-available";

void add_app_operations(PluginHost& host);

}  // namespace velmora::shell
