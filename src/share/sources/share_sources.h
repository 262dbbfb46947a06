#pragma once

#include <nlohmann/json.hpp>

#include "share/sources/source_backend.h"

namespace velmora::share {

// The body of the `share_sources` command: every capturable screen and window the backend sees,
// with thumbnails, as a JSON array whose objects keep their key order; the program's own windows
// are left out. Blocking (it reads back every picture); call it on the runtime's blocking pool,
// never on the main thread or a runtime worker. Only an exception (such as running out of
// memory) is a failure.
nlohmann::ordered_json share_sources_result(SourceBackend& backend);

}  // namespace velmora::share
