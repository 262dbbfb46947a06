/*
 * Builds the capture-source list from a SourceBackend: monitors first, named and numbered for
 * display, then top-level windows front to back. Each listed source gets an id, a kind, a size, an
 * application name and a JPEG thumbnail data URL. A window must first pass is_enumerated_window,
 * and only windows that pass count against kMaxExaminedWindows. After that come checks on the
 * title, minimising and a freshly read frame size. One DesktopEntryIndex is shared by every window
 * of a listing.
 */
#include "share/sources/list_capture_sources.h"

#include <array>
#include <string>
#include <string_view>

#include "share/sources/app_name.h"
#include "share/sources/desktop_entry_index.h"
#include "share/sources/source_id.h"
#include "share/sources/thumbnail.h"
#include "text/utf8_text.h"

namespace velmora::share {
namespace {

// System surfaces that present themselves as ordinary windows. Compared exactly.
constexpr std::array<std::string_view, 7> kExcludedTitles{
    "Program Manager",
    "Windows Input Experience",
    "Microsoft Text Input Application",
    "NVIDIA GeForce Overlay",
    "Settings",
    "Параметры",
    "Experience de saisie Windows",
};

// Returns an empty name when the query failed or the bytes are not UTF-8. A monitor that reports
// an empty name gets a placeholder instead: id 7 gives "Unknown Monitor 7".
std::string monitor_app_name(const MonitorFacts& monitor) {
  if (!monitor.friendly_name || !text::is_valid_utf8(*monitor.friendly_name)) return {};
  if (monitor.friendly_name->empty()) return "Unknown Monitor " + std::to_string(monitor.id);
  return *monitor.friendly_name;
}

void append_screens(SourceBackend& backend, std::vector<CaptureSource>& sources) {
  const auto monitors = backend.monitors();
  if (!monitors) return;
  // A monitor whose mode cannot be read still takes its number, so the others keep theirs.
  std::uint32_t counter = 0;
  for (const MonitorFacts& monitor : *monitors) {
    ++counter;
    if (!monitor.mode_size) continue;
    CaptureSource source;
    source.id = format_source_id(SourceKind::kScreen, monitor.id);
    source.kind = "screen";
    // The count includes unlisted monitors. With two monitors, one of them unreadable, the
    // readable one is "Экран 1" or "Экран 2", never "Весь экран".
    source.name = monitors->size() == 1 ? "Весь экран" : "Экран " + std::to_string(counter);
    source.app = monitor_app_name(monitor);
    source.width = monitor.mode_size->width_px;
    source.height = monitor.mode_size->height_px;
    source.primary = monitor.is_primary;
    // The mode size is passed as the shown size because the backend may return a halved copy, and
    // the thumbnail's aspect must follow the real screen.
    source.thumb = thumbnail_data_url(backend.monitor_image(monitor.id, kThumbnailWidthPx),
                                      *monitor.mode_size);
    sources.push_back(std::move(source));
  }
}

bool is_excluded_title(std::string_view title) {
  for (const std::string_view excluded : kExcludedTitles) {
    if (title == excluded) return true;
  }
  return false;
}

void append_windows(SourceBackend& backend, const ListingOptions& options,
                    std::vector<CaptureSource>& sources) {
  const auto windows = backend.windows();
  if (!windows) return;
  DesktopEntryIndex desktop_entries(options.application_dirs);
  std::size_t examined = 0;
  for (const WindowFacts& window : *windows) {
    // Windows rejected here do not use up the examination budget.
    if (!is_enumerated_window(window, options.own_pid)) continue;
    // Every window examined counts, listed or not, so a crowd of system windows at the front
    // can use the whole budget.
    if (examined == kMaxExaminedWindows) break;
    ++examined;

    std::string title = text::to_valid_utf8(window.title.value_or(std::string()));
    // Only the emptiness test uses the trimmed text; the untrimmed title is what gets compared
    // against the excluded titles and shown.
    if (text::trim_unicode_white_space(title).empty()) continue;
    if (is_excluded_title(title)) continue;
    if (window.is_minimized) continue;
    if (window.pid && *window.pid == options.own_pid) continue;
    // The frame is read again instead of taken from the enumeration, so a window closed since then
    // is dropped and a resized one shows its current size.
    const auto frame = backend.window_frame_size(window.id);
    if (!frame) continue;
    if (frame->width_px < kMinWindowWidthPx || frame->height_px < kMinWindowHeightPx) continue;

    CaptureSource source;
    source.id = format_source_id(SourceKind::kWindow, window.id);
    source.kind = "window";
    source.name = std::move(title);
    // The process is looked up only when the window names a pid.
    const auto process = window.pid ? backend.process_image(*window.pid) : std::nullopt;
    source.app = resolve_app_name(window, process, desktop_entries);
    source.width = frame->width_px;
    source.height = frame->height_px;
    source.primary = false;
    // The fresh frame is the shown size, so a smaller picture from the backend still gives a
    // thumbnail with the frame's proportions.
    source.thumb = thumbnail_data_url(backend.window_image(window.id, kThumbnailWidthPx), *frame);
    sources.push_back(std::move(source));
  }
}

}  // namespace

// The checks are ordered so a visible window with a valid UTF-8 class is required first. An
// untitled tool window passes only with the class "Shell_TrayWnd". The last check needs a known
// frame with both sides above zero.
bool is_enumerated_window(const WindowFacts& window, std::uint32_t own_pid) {
  if (!window.is_visible) return false;
  if (window.class_name.empty() || !text::is_valid_utf8(window.class_name)) return false;
  const bool has_title = window.title && !window.title->empty();
  if (window.is_tool && !has_title && window.class_name != "Shell_TrayWnd") return false;
  if (window.pid && *window.pid == own_pid) return false;
  if (window.class_name == "Button" || window.class_name == "Progman") return false;
  if (window.is_desktop_surface) return false;
  if (window.is_cloaked) return false;
  return window.frame_size && window.frame_size->width_px > 0 && window.frame_size->height_px > 0;
}

// Screens are always appended before windows, so monitors come first in the result.
std::vector<CaptureSource> list_capture_sources(SourceBackend& backend,
                                                const ListingOptions& options) {
  std::vector<CaptureSource> sources;
  append_screens(backend, sources);
  append_windows(backend, options, sources);
  return sources;
}

}  // namespace velmora::share
