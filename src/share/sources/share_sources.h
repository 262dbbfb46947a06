#pragma once

#include <nlohmann/json.hpp>

namespace velmora::share {

// The body of the `share_sources` command: every capturable screen and window of the program's
// display with thumbnails, as a JSON array whose objects keep their key order.
// Blocking (it reads back every picture); call it on the runtime's blocking pool, never on the
// main thread or a runtime worker. Safe to run on several threads at once: each call opens its
// own display connection. Only an exception (such as running out of memory) is a failure.
nlohmann::ordered_json share_sources_result();

}  // namespace velmora::share
