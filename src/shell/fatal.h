#pragma once

#include <string_view>

namespace velmora::shell {

// Writes the message to standard error and ends the process abnormally. For broken invariants
// and failures of the start-up path, which are never retried.
[[noreturn]] void fatal(std::string_view message);

}  // namespace velmora::shell
