#pragma once

#include <xcb/randr.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/linux/x11/render_reduction.h"
#include "platform/linux/x11/screen_rect.h"
#include "platform/linux/x11/shm_segment.h"
#include "platform/linux/x11/window_frame.h"
#include "platform/linux/x11/xcb_handles.h"
#include "share/sources/source_backend.h"

namespace velmora::platform::x11 {

// Capture sources of one X display, read through xcb.
//
// Monitors are RandR 1.5 monitors in the server's order. A monitor's id is the atom of its
// RandR monitor name: that is how RandR itself names a monitor, it lasts as long as the server,
// and unlike an output id it exists for every monitor, including one made of several outputs or
// of none. A monitor's size and picture are those of its RandR rectangle of the screen, which is
// what its capture sends; the friendly name is the EDID monitor-name descriptor of its first
// output.
//
// Windows are the window manager's client windows, front to back (_NET_CLIENT_LIST_STACKING), or
// the children of the root window when no window manager runs. A window's id is the client
// window's own X id, not that of the frame the window manager puts around it; its size and
// picture are those of its frame as read_window_frame takes it, which is what its capture sends.
// Desktop and dock windows are the desktop's own surfaces.
//
// Pictures are halved by the server (Render) before they are read, as long as they stay as wide as
// asked; a window's picture is cut with the frame its size was just read with.
//
// Not thread-safe: one instance serves one listing on one thread. A window that disappears while
// it is read is left out or loses its picture; nothing is thrown.
class X11SourceBackend final : public share::SourceBackend {
 public:
  // Connects to the named display, or to $DISPLAY when the name is null.
  explicit X11SourceBackend(const char* display_name = nullptr);

  std::optional<std::vector<share::MonitorFacts>> monitors() override;
  std::optional<std::vector<share::WindowFacts>> windows() override;
  std::optional<share::SizePx> window_frame_size(std::uint32_t window_id) override;
  std::optional<share::BgraImage> monitor_image(std::uint32_t monitor_id,
                                                std::uint32_t width_at_least_px) override;
  std::optional<share::BgraImage> window_image(std::uint32_t window_id,
                                               std::uint32_t width_at_least_px) override;
  std::optional<share::ProcessImage> process_image(std::uint32_t pid) override;

 private:
  enum class WindowRole { kOrdinary, kTool, kDesktopSurface };
  struct Atoms {
    xcb_atom_t supporting_wm_check = XCB_ATOM_NONE;
    xcb_atom_t client_list_stacking = XCB_ATOM_NONE;
    xcb_atom_t current_desktop = XCB_ATOM_NONE;
    xcb_atom_t wm_name = XCB_ATOM_NONE;
    xcb_atom_t utf8_string = XCB_ATOM_NONE;
    xcb_atom_t compound_text = XCB_ATOM_NONE;
    xcb_atom_t wm_pid = XCB_ATOM_NONE;
    xcb_atom_t wm_state = XCB_ATOM_NONE;
    xcb_atom_t wm_state_hidden = XCB_ATOM_NONE;
    xcb_atom_t frame_extents = XCB_ATOM_NONE;
    xcb_atom_t wm_desktop = XCB_ATOM_NONE;
    xcb_atom_t wm_window_type = XCB_ATOM_NONE;
    xcb_atom_t icccm_wm_state = XCB_ATOM_NONE;
    xcb_atom_t edid = XCB_ATOM_NONE;
    // _NET_WM_WINDOW_TYPE_* values and what each makes of a window.
    std::vector<std::pair<xcb_atom_t, WindowRole>> window_types;
  };

  void intern_atoms();
  std::optional<std::vector<xcb_window_t>> stacking_order_front_first();
  std::optional<std::string> monitor_friendly_name(const xcb_randr_monitor_info_t& monitor);
  std::optional<share::BgraImage> read_image(xcb_drawable_t drawable, xcb_visualid_t visual,
                                             std::uint8_t depth, const ScreenRect& rect);
  // `read_image`, of a copy the server has halved while at least `width_at_least_px` wide; none
  // when the server refused a request sent unchecked since `since_request` (or since the
  // halving's first).
  std::optional<share::BgraImage> read_smaller_image(
      xcb_drawable_t drawable, xcb_visualid_t visual, std::uint8_t depth, const ScreenRect& rect,
      std::uint32_t width_at_least_px, std::optional<std::uint32_t> since_request = std::nullopt);

  XcbConnection connection_;
  xcb_screen_t* screen_ = nullptr;  // owned by the connection's setup
  Atoms atoms_;
  bool has_monitors_ = false;
  bool has_composite_ = false;
  std::optional<RenderReducer> reducer_;
  // Pictures come through shared memory when the server offers it (it is local): over the socket
  // the kernel copies each one in small pieces, which cost the server more than halving it. The
  // block grows to the largest picture read and serves every read after it.
  bool has_shm_ = false;
  std::unique_ptr<ShmSegment> shm_;
  // The frame `window_frame_size` read last, for the picture that follows it.
  std::optional<std::pair<std::uint32_t, WindowFrame>> last_frame_;
};

}  // namespace velmora::platform::x11
