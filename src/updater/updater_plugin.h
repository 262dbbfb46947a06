#pragma once

#include <memory>

#include "shell/plugin.h"
#include "updater/updater_context_state.h"

namespace velmora::updater {

// The updater's plug-in: sets up libcurl and builds the update commands' context into `context`
// (make_updater_context: settings and version from the application context, PATH, the packaged
// mark), once, on the main thread, before any command can make a request. The page has no
// operation of its own here; it reaches the updater through `check_update` and
// `install_update`.
std::unique_ptr<shell::Plugin> make_updater_plugin(std::shared_ptr<UpdaterContextState> context);

}  // namespace velmora::updater
