#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace velmora::share {

// The share's port to the display system's screen and window capture, with everything it
// carries. The share (start_capture) uses it; each display system implements it under
// platform/linux/. A capture runs on a thread of its own; the handler it is given receives its
// events there, one at a time, and is released when the capture ends.

enum class CaptureItemKind { kMonitor, kWindow };

// Whether the system marks a captured window with a highlight of its own. A capture that draws
// none (X11) takes every choice alike; the window is taken as the source listing shows it.
enum class CaptureBorder { kSystemDefault, kWithBorder, kWithoutBorder };

struct CaptureSettings {
  CaptureItemKind kind = CaptureItemKind::kMonitor;
  // The monitor's or the window's id as the source id carries it.
  std::uint64_t item_id = 0;
  bool is_cursor_captured = true;
  CaptureBorder border = CaptureBorder::kSystemDefault;
  // No two frames are delivered closer together than this.
  std::chrono::microseconds min_update_interval{0};
};

// Rows of 4-byte pixels in the memory order blue, green, red, unused (libyuv's "ARGB").
struct BgraPixels {
  const std::uint8_t* rows = nullptr;
  std::uint32_t stride_bytes = 0;
};

// One frame that the capture offers; its pixels are read only when asked for.
class CapturedFrame {
 public:
  virtual ~CapturedFrame() = default;
  virtual std::uint32_t width() const = 0;
  virtual std::uint32_t height() const = 0;
  // Reads the pixels back; they stay valid until the handler returns. None: the read failed,
  // and `error` says why.
  virtual std::optional<BgraPixels> read(std::string& error) = 0;
};

struct FrameOutcome {
  enum class Kind { kContinue, kStop, kError };
  Kind kind = Kind::kContinue;
  // For kError: what went wrong; the capture ends.
  std::string error;
};

// What a capture reports to; called on the capture's thread only.
class CaptureEvents {
 public:
  virtual ~CaptureEvents() = default;
  // A frame whose content changed. kStop and kError end the capture.
  virtual FrameOutcome on_frame_arrived(CapturedFrame& frame) = 0;
  // The window or monitor went away; the capture ends right after.
  virtual void on_capture_item_closed() = 0;
  // Read while the picture stands still, so that a stopped share does not keep its capture
  // waiting for the next change.
  virtual bool is_stop_requested() = 0;
};

class CaptureBackend {
 public:
  virtual ~CaptureBackend() = default;
  // Whether the item can be captured now: none, or the error text a start would give. Leaves
  // nothing running; a start may still fail afterwards (the item can go in between).
  virtual std::optional<std::string> check(const CaptureSettings& settings) = 0;
  // Starts a capture on a new thread and waits until it runs (none) or failed (the error text).
  // On failure the thread has ended and the handler is released.
  virtual std::optional<std::string> start(const CaptureSettings& settings,
                                           std::unique_ptr<CaptureEvents> handler) = 0;
  // Whether the highlight asked for can make a start fail where another would succeed. Not where
  // the desktop draws what it shares itself: a failed start there is not worth another, which
  // would put the desktop's chooser before the user a second time.
  virtual bool offers_border_choice() const { return true; }
};

}  // namespace velmora::share
