/*
 * Turns a source text into capture settings, then either asks the backend whether they would work
 * or starts a capture whose events go to a new CaptureHandler. Both paths parse the source first
 * and return its parse error unchanged, so a bad source never reaches the backend.
 */
#include "share/capture/start_capture.h"

#include <utility>

#include "share/capture/capture_handler.h"
#include "share/sources/source_id.h"

namespace velmora::share {
namespace {

CaptureSettings settings_for(const SourceId& id, std::uint32_t fps, CaptureBorder border) {
  CaptureSettings settings;
  settings.kind =
      id.kind == SourceKind::kScreen ? CaptureItemKind::kMonitor : CaptureItemKind::kWindow;
  settings.item_id = id.handle;
  settings.is_cursor_captured = true;
  settings.border = border;
  // The backend's minimum update interval is the handler's frame interval, so fps 0 and 1 both ask
  // for one frame a second.
  settings.min_update_interval = frame_interval_for(fps);
  return settings;
}

}  // namespace

std::optional<std::string> check_capture(CaptureBackend& backend, std::string_view source,
                                         std::uint32_t fps) {
  const SourceIdParse parsed = parse_source_id(source);
  if (!parsed.id) return parsed.error;
  // The check passes the system's default border, since it is given none.
  return backend.check(settings_for(*parsed.id, fps, CaptureBorder::kSystemDefault));
}

std::optional<std::string> start_capture(CaptureBackend& backend, std::string_view source,
                                         std::uint32_t fps, CaptureBorder border, VideoSize limit,
                                         FrameSender sender, std::shared_ptr<ShareStopFlag> stop) {
  const SourceIdParse parsed = parse_source_id(source);
  if (!parsed.id) return parsed.error;

  return backend.start(
      settings_for(*parsed.id, fps, border),
      std::make_unique<CaptureHandler>(std::move(sender), std::move(stop), fps, limit));
}

}  // namespace velmora::share
