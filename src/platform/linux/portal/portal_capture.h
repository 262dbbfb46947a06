#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "platform/linux/portal/screen_cast_session.h"
#include "share/capture/capture_backend.h"

namespace velmora::platform::portal {

// Screen capture in a Wayland session: the desktop's ScreenCast portal and the PipeWire stream
// it opens. The desktop's own chooser picks which monitor (or window, where the desktop offers
// windows) is shared, so the item the settings name is not looked at, only its kind. Frames
// reach the handler as they reach X11's: one at a time on the capture's thread, never closer
// than the minimum update interval. The stream brings a picture only when the picture changes;
// a picture the handler passes over (too soon after the last one) is offered again when the
// next one is due, so the newest picture always gets through.
//
// The item closes when the desktop ends the session (the user stops it from the desktop's own
// indicator) or the stream ends. The highlight choice means nothing here: the desktop draws what
// it shares, and a start is never worth trying again, which would put the chooser before the user
// a second time.
class PortalCaptureBackend final : public share::CaptureBackend {
 public:
  struct Timeouts {
    ScreenCastSession::Timeouts portal;
    // From the stream's opening to the agreement on its picture format.
    std::chrono::milliseconds format{10'000};
  };

  PortalCaptureBackend() = default;
  explicit PortalCaptureBackend(Timeouts timeouts) : timeouts_(timeouts) {}

  // Whether the desktop's portal can be reached and offers the kind asked for; the chooser is
  // not shown.
  std::optional<std::string> check(const share::CaptureSettings& settings) override;
  std::optional<std::string> start(const share::CaptureSettings& settings,
                                   std::unique_ptr<share::CaptureEvents> handler) override;
  bool offers_border_choice() const override { return false; }

 private:
  Timeouts timeouts_;
};

}  // namespace velmora::platform::portal
