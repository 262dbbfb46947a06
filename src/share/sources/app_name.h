#pragma once

#include <optional>
#include <string>

#include "share/sources/desktop_entry_index.h"
#include "share/sources/source_backend.h"

namespace velmora::share {

// The name of the application that owns a window:
// - empty when its process cannot be opened;
// - else the Name of the first desktop entry found, trying every entry for each match in turn:
//   StartupWMClass equal to the window's class, StartupWMClass equal to its instance name, the
//   Exec program equal to the process's executable. A blank Name goes on to the next entry; a
//   Name that is not UTF-8 ends the search with an empty name;
// - else the executable's base name, or the process's command name when that cannot be read or
//   is not UTF-8; empty when neither is valid text.
std::string resolve_app_name(const WindowFacts& window,
                             const std::optional<ProcessImage>& process,
                             DesktopEntryIndex& desktop_entries);

}  // namespace velmora::share
