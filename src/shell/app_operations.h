#pragma once

#include "shell/plugin.h"

namespace velmora::shell {

// "app:version": answers the application's version text from the configuration ("0.6.1").
void add_app_operations(PluginHost& host);

}  // namespace velmora::shell
