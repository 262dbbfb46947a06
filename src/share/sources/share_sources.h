#pragma once

#include <nlohmann/json.hpp>

#include "share/sources/list_capture_sources.h"

namespace velmora::share {

// The body of the `share_sources` command: every capturable screen and window of the program's
// display with thumbnails, as a JSON array whose objects keep their key order.
// Blocking (it reads back every picture); call it on the runtime's blocking pool, never on the
// main thread or a runtime worker. Safe to run on several threads at once: each call opens its
// own display connection. Only an exception (such as running out of memory) is a failure.
// `for_each_thumbnail` makes the thumbnails (see ListingOptions); empty: one after another.
nlohmann::ordered_json share_sources_result(const ForEachIndex& for_each_thumbnail = {});

}  // namespace velmora::share
