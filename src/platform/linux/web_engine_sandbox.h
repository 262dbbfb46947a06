#pragma once

#include <optional>
#include <string>

namespace velmora::platform::linux_host {

// Why the web engine would refuse to start in this process, as one line that says what to do,
// or nothing. The engine's sandbox cannot run as root: a program started as root with the sandbox
// on ends inside the engine's start with a message of the engine's own that helps no one.
// `euid`, `disable_sandbox` (QTWEBENGINE_DISABLE_SANDBOX, null when unset) and `chromium_flags`
// (QTWEBENGINE_CHROMIUM_FLAGS, null when unset) are the process's.
std::optional<std::string> web_engine_start_problem(unsigned euid, const char* disable_sandbox,
                                                    const char* chromium_flags);

}  // namespace velmora::platform::linux_host
