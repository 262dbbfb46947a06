#pragma once

#include <memory>
#include <optional>
#include <string>

#include "share/capture/capture_backend.h"

namespace velmora::platform::x11 {

// Screen and window capture on an X display. Each capture has its own thread and connection:
// a monitor is read from the root window over the monitor's RandR rectangle, a window from its
// top-level window's Composite pixmap, both through MIT-SHM. A frame is offered when DAMAGE
// reports a change (or the cursor moved or changed), never more often than the minimum update
// interval; the cursor is drawn in from its XFIXES image. What is read is what the source listing
// shows: the monitor's rectangle, or the window with the frame its window manager draws
// (read_window_frame). The border choice changes nothing: X11 draws no capture highlight.
//
// The item closes when the window is destroyed or withdrawn (a minimised window only pauses),
// when the monitor is removed, or when the X server goes away.
class X11CaptureBackend final : public share::CaptureBackend {
 public:
  // Captures on the named display, or on $DISPLAY when the name is empty.
  explicit X11CaptureBackend(std::string display_name = {});

  // Opens the capture as a start does (display, extensions, item, picture) and closes it again.
  std::optional<std::string> check(const share::CaptureSettings& settings) override;
  std::optional<std::string> start(const share::CaptureSettings& settings,
                                   std::unique_ptr<share::CaptureEvents> handler) override;

 private:
  std::string display_name_;
};

}  // namespace velmora::platform::x11
