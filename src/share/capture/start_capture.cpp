#include "share/capture/start_capture.h"

#include <utility>

#include "share/capture/capture_handler.h"
#include "share/sources/source_id.h"

namespace velmora::share {

std::optional<std::string> start_capture(CaptureBackend& backend, std::string_view source,
                                         std::uint32_t fps, CaptureBorder border,
                                         FrameSender sender, std::shared_ptr<ShareStopFlag> stop) {
  const SourceIdParse parsed = parse_source_id(source);
  if (!parsed.id) return parsed.error;

  CaptureSettings settings;
  settings.kind = parsed.id->kind == SourceKind::kScreen ? CaptureItemKind::kMonitor
                                                         : CaptureItemKind::kWindow;
  settings.item_id = parsed.id->handle;
  settings.is_cursor_captured = true;
  settings.border = border;
  settings.min_update_interval = frame_interval_for(fps);
  return backend.start(settings,
                       std::make_unique<CaptureHandler>(std::move(sender), std::move(stop), fps));
}

}  // namespace velmora::share
