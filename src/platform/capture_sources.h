#pragma once

#include <memory>

#include "share/sources/source_backend.h"

namespace velmora::platform {

// The source listing of the display the program runs on. Never null: a backend that cannot
// reach its display answers every enumeration with none.
std::unique_ptr<share::SourceBackend> open_source_backend();

}  // namespace velmora::platform
