#pragma once

#include <functional>
#include <optional>
#include <string>

namespace velmora::share {

// Starts a thread of the share named `name` (at most 15 characters, as the system keeps) that
// runs `body` and is never joined: it owns what `body` holds and ends with it. None, or the
// system's text for why the thread could not be created, the same for every worker.
std::optional<std::string> start_worker_thread(const char* name, std::function<void()> body);

}  // namespace velmora::share
