#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "share/sources/capture_source.h"
#include "share/sources/source_backend.h"

namespace velmora::share {

inline constexpr std::size_t kMaxExaminedWindows = 40;
inline constexpr std::uint32_t kMinWindowWidthPx = 120;
inline constexpr std::uint32_t kMinWindowHeightPx = 80;

struct ListingOptions {
  // The program's own process; its windows are never offered.
  std::uint32_t own_pid = 0;
  // Where desktop entries are looked up for application names (see xdg_application_dirs).
  std::vector<std::filesystem::path> application_dirs;
};

// Whether the window enumeration offers the window for examination at all: shown, with a class,
// a tool window only with a title, another process's, not a "Button" or "Progman" and not one of
// the desktop's own surfaces, not on another desktop, with a readable non-empty frame.
bool is_enumerated_window(const WindowFacts& window, std::uint32_t own_pid);

// Every monitor, then the ordinary application windows, front to back, each with a thumbnail.
// Blocks for as long as the enumeration and the thumbnails take; keeps nothing between calls.
// Failures never escape: they leave an entry out or a field empty.
std::vector<CaptureSource> list_capture_sources(SourceBackend& backend,
                                                const ListingOptions& options);

}  // namespace velmora::share
