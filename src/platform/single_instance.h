#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/plugin.h"

namespace velmora::platform {

// Called on the main thread of the running instance when the program is started again.
using SecondInstanceCallback = std::function<void(
    shell::AppHandle& app, const std::vector<std::string>& args, const std::string& working_dir)>;

// The single-instance plug-in. Registered first, it ends a second start of the program with
// exit code 0 after handing `arguments` (its command line) and its working folder to the running
// instance.
std::unique_ptr<shell::Plugin> make_single_instance_plugin(SecondInstanceCallback callback,
                                                           std::vector<std::string> arguments);

}  // namespace velmora::platform
