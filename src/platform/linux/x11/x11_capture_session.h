#pragma once

#include <xcb/damage.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/linux/x11/composite_redirect.h"
#include "platform/linux/x11/screen_rect.h"
#include "platform/linux/x11/shm_segment.h"
#include "platform/linux/x11/xcb_handles.h"
#include "share/capture/capture_backend.h"

namespace velmora::platform::x11 {

// One running capture: its connection, the picture's source and the event loop. Lives on the
// capture thread only.
class X11CaptureSession {
 public:
  // Connects, checks the extensions, finds the item and prepares its picture; none with the
  // error text when any of it fails.
  static std::unique_ptr<X11CaptureSession> open(const std::string& display_name,
                                                 const share::CaptureSettings& settings,
                                                 std::string& error);

  // Offers frames to the handler until it asks to stop, a frame fails, the stop flag is seen
  // while the picture stands still, or the item closes (the handler hears of that first).
  void run(share::CaptureEvents& handler);

 private:
  struct Key {};

 public:
  X11CaptureSession(Key, const share::CaptureSettings& settings);
  X11CaptureSession(const X11CaptureSession&) = delete;
  X11CaptureSession& operator=(const X11CaptureSession&) = delete;

 private:
  friend class X11Frame;
  using XcbDamage = XcbResource<xcb_damage_destroy>;
  enum class Refresh { kSame, kResized, kGone, kUnreadable };

  bool connect(const std::string& display_name, std::string& error);
  bool check_extensions(std::string& error);
  bool find_window(std::string& error);
  bool find_monitor(std::string& error);
  std::optional<ScreenRect> current_monitor_rect();
  bool start_watching(std::string& error);
  // Reads the item's geometry again and, when its size changed, gives it a new pixmap and a new
  // shared-memory block.
  Refresh refresh_picture();
  // Keeps why the picture cannot be read, for the start's error text.
  Refresh unreadable(const char* why);
  void handle_event(const xcb_generic_event_t& event);
  void check_withdrawn();
  bool pointer_moved();
  std::optional<share::BgraPixels> read_frame(std::string& error);

  // Declared first, so that it goes last.
  XcbConnection connection_;
  xcb_screen_t* screen_ = nullptr;  // owned by the connection's setup
  const share::CaptureSettings settings_;
  const std::chrono::steady_clock::duration update_interval_;

  std::uint8_t damage_event_base_ = 0;
  std::uint8_t xfixes_event_base_ = 0;
  std::uint8_t randr_event_base_ = 0;
  xcb_atom_t wm_state_atom_ = XCB_ATOM_NONE;
  xcb_atom_t frame_extents_atom_ = XCB_ATOM_NONE;
  bool has_window_manager_ = false;

  // A window: the client the source id names and the root's child that holds it.
  xcb_window_t client_ = XCB_NONE;
  xcb_window_t top_level_ = XCB_NONE;
  // A monitor: its RandR name.
  xcb_atom_t monitor_ = XCB_ATOM_NONE;
  // Where the monitor was when its picture was last set up.
  ScreenRect monitor_rect_;

  // What is read: `drawable_` over `region_` (the top-level's pixmap, or the root window).
  std::unique_ptr<ScopedRedirect> redirect_;
  XcbPixmap pixmap_;
  xcb_drawable_t drawable_ = XCB_NONE;
  std::uint32_t pixmap_width_ = 0;
  std::uint32_t pixmap_height_ = 0;
  std::int32_t frame_border_width_ = 0;
  ScreenRect region_;
  std::unique_ptr<ShmSegment> shm_;
  XcbDamage damage_;

  std::string refresh_error_;

  bool is_dirty_ = true;
  bool is_geometry_changed_ = false;
  bool is_unmapped_ = false;
  bool is_closed_ = false;
  std::optional<std::pair<std::int16_t, std::int16_t>> pointer_;
};

}  // namespace velmora::platform::x11
