#pragma once

#include "shell/plugin.h"

namespace velmora::bridge {

// The shell's own page operations, registered before any plug-in's: the application's version
// ("app:version", shell/app_operations.h), the window's ("window:…", shell/window_operations.h)
// and "event:emit" (event_operations.h).
void add_shell_operations(shell::PluginHost& host);

}  // namespace velmora::bridge
