#pragma once

#include <memory>
#include <optional>

#include "share/sources/chooser_sources.h"
#include "share/sources/source_backend.h"

namespace velmora::platform {

// The source listing of the display the program runs on. Never null: a backend that cannot
// reach its display answers every enumeration with none.
std::unique_ptr<share::SourceBackend> open_source_backend();

// Where the desktop's own chooser picks what is shared (a Wayland session): the kinds it offers.
// None where the program lists the screens and windows itself. Blocking (it may ask the desktop):
// never on the main thread or a runtime worker.
std::optional<share::ChooserOffer> desktop_chooser_offer();

}  // namespace velmora::platform
