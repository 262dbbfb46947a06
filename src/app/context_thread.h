#pragma once

#include <functional>

#include "context/app_context.h"

namespace velmora::app {

inline constexpr std::size_t kContextThreadStackBytes = 8 * 1024 * 1024;

using ContextFactory = std::function<AppContext(const AssetTable& assets)>;

// Builds the application context on a thread of its own with an 8 MiB stack while the calling
// thread waits for it. A thread that cannot start is fatal; a failure inside the factory ends
// the process with exit code 101.
AppContext build_context_on_thread(const AssetTable& assets, ContextFactory factory);

}  // namespace velmora::app
