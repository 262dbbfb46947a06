#pragma once

#include <memory>

#include "context/app_context.h"
#include "shell/plugin.h"

namespace velmora::updater {

// The updater's plug-in: takes the updater settings from the application context and sets up
// libcurl once, on the main thread, before any command can make a request. The page has no
// operation of its own here; it reaches the updater through `check_update` and
// `install_update`.
std::unique_ptr<shell::Plugin> make_updater_plugin();

}  // namespace velmora::updater
