#include "platform/linux/x11/x11_capture_session.h"

#include <poll.h>
#include <xcb/composite.h>
#include <xcb/randr.h>
#include <xcb/shm.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <limits>

#include "platform/linux/x11/cursor_overlay.h"
#include "platform/linux/x11/pixel_format.h"
#include "platform/linux/x11/randr_monitor.h"
#include "platform/linux/x11/window_frame.h"
#include "platform/linux/x11/window_manager.h"
#include "platform/linux/x11/window_tree.h"

namespace velmora::platform::x11 {
namespace {

using Clock = std::chrono::steady_clock;

// ICCCM WM_STATE values.
constexpr std::uint32_t kWithdrawnState = 0;
constexpr std::uint32_t kIconicState = 3;
// The longest the loop sleeps without looking at the stop flag and the pointer.
constexpr auto kLongestWait = std::chrono::milliseconds(100);
// RandR does not announce every change of its monitors (removing one sends nothing), so a
// monitor capture looks at them this often as well.
constexpr auto kMonitorCheckInterval = std::chrono::milliseconds(500);

constexpr char kTextNoDisplay[] = "Failed to connect to the X display";
constexpr char kTextNoShm[] =
    "X capture error: The MIT-SHM extension is not available on this X server.";
constexpr char kTextNoDamage[] =
    "X capture error: The DAMAGE extension is not available on this X server.";
constexpr char kTextNoXfixes[] =
    "X capture error: Cursor capture needs the XFIXES extension, which this X server does not "
    "have.";
constexpr char kTextNoComposite[] =
    "X capture error: Window capture needs the Composite extension, which this X server does not "
    "have.";
constexpr char kTextNoMonitors[] =
    "X capture error: Monitor capture needs RandR 1.5, which this X server does not have.";
constexpr char kTextPixelFormat[] =
    "X capture error: The pixel format of the picture is not supported.";
constexpr char kTextNoWindow[] = "Failed to find the window to capture";
constexpr char kTextNoMonitor[] = "Failed to find the monitor to capture";
constexpr char kTextNotAWindow[] = "The window cannot be captured";
constexpr char kTextNotShown[] = "The window is not shown and cannot be captured";
constexpr char kTextUnreadable[] = "Failed to read the picture of the capture";
constexpr char kTextNoSharedMemory[] = "Failed to set up shared memory for the capture";

bool is_present(xcb_connection_t* c, xcb_extension_t* extension, std::uint8_t* event_base) {
  const xcb_query_extension_reply_t* data = xcb_get_extension_data(c, extension);
  if (data == nullptr || data->present == 0) return false;
  if (event_base != nullptr) *event_base = data->first_event;
  return true;
}

}  // namespace

// The frame the handler gets: the current region, read only when the handler asks.
class X11Frame final : public share::CapturedFrame {
 public:
  explicit X11Frame(X11CaptureSession& session) : session_(session) {}
  std::uint32_t width() const override { return session_.region_.width; }
  std::uint32_t height() const override { return session_.region_.height; }
  std::optional<share::BgraPixels> read(std::string& error) override {
    is_read_ = true;
    return session_.read_frame(error);
  }
  bool is_read() const { return is_read_; }

 private:
  X11CaptureSession& session_;
  bool is_read_ = false;
};

X11CaptureSession::X11CaptureSession(Key, const share::CaptureSettings& settings)
    : settings_(settings),
      update_interval_(std::chrono::duration_cast<Clock::duration>(settings.min_update_interval)) {}

std::unique_ptr<X11CaptureSession> X11CaptureSession::open(const std::string& display_name,
                                                           const share::CaptureSettings& settings,
                                                           std::string& error) {
  auto session = std::make_unique<X11CaptureSession>(Key{}, settings);
  if (!session->connect(display_name, error) || !session->check_extensions(error)) return nullptr;
  const bool is_found = settings.kind == share::CaptureItemKind::kWindow
                            ? session->find_window(error)
                            : session->find_monitor(error);
  if (!is_found || !session->start_watching(error)) return nullptr;
  switch (session->refresh_picture()) {
    case Refresh::kSame:
    case Refresh::kResized:
      return session;
    case Refresh::kGone:
      error = settings.kind == share::CaptureItemKind::kWindow ? kTextNoWindow : kTextNoMonitor;
      return nullptr;
    case Refresh::kUnreadable:
      error = session->refresh_error_;
      return nullptr;
  }
  return nullptr;
}

bool X11CaptureSession::connect(const std::string& display_name, std::string& error) {
  int screen_number = 0;
  connection_.reset(
      xcb_connect(display_name.empty() ? nullptr : display_name.c_str(), &screen_number));
  if (xcb_connection_has_error(connection_.get()) != 0) {
    error = kTextNoDisplay;
    return false;
  }
  auto roots = xcb_setup_roots_iterator(xcb_get_setup(connection_.get()));
  for (int i = 0; roots.rem > 0 && i < screen_number; ++i) xcb_screen_next(&roots);
  if (roots.rem == 0) {
    error = kTextNoDisplay;
    return false;
  }
  screen_ = roots.data;
  return true;
}

bool X11CaptureSession::check_extensions(std::string& error) {
  xcb_connection_t* const c = connection_.get();
  // Each extension needs its version asked before any other request of its own.
  if (!is_present(c, &xcb_shm_id, nullptr) ||
      !take_reply(xcb_shm_query_version_reply, c, xcb_shm_query_version(c))) {
    error = kTextNoShm;
    return false;
  }
  if (!is_present(c, &xcb_damage_id, &damage_event_base_) ||
      !take_reply(xcb_damage_query_version_reply, c, xcb_damage_query_version(c, 1, 1))) {
    error = kTextNoDamage;
    return false;
  }
  if (settings_.is_cursor_captured) {
    const bool has_xfixes = is_present(c, &xcb_xfixes_id, &xfixes_event_base_);
    const auto version = has_xfixes ? take_reply(xcb_xfixes_query_version_reply, c,
                                                 xcb_xfixes_query_version(c, 4, 0))
                                    : nullptr;
    // Cursor change events came with version 2.
    if (!version || version->major_version < 2) {
      error = kTextNoXfixes;
      return false;
    }
  }
  if (settings_.kind == share::CaptureItemKind::kWindow) {
    const auto version =
        is_present(c, &xcb_composite_id, nullptr)
            ? take_reply(xcb_composite_query_version_reply, c, xcb_composite_query_version(c, 0, 4))
            : nullptr;
    // NameWindowPixmap came with 0.2.
    if (!version || (version->major_version == 0 && version->minor_version < 2)) {
      error = kTextNoComposite;
      return false;
    }
  } else {
    const auto version =
        is_present(c, &xcb_randr_id, &randr_event_base_)
            ? take_reply(xcb_randr_query_version_reply, c, xcb_randr_query_version(c, 1, 5))
            : nullptr;
    if (!version || (version->major_version == 1 && version->minor_version < 5)) {
      error = kTextNoMonitors;
      return false;
    }
  }
  return true;
}

bool X11CaptureSession::find_window(std::string& error) {
  xcb_connection_t* const c = connection_.get();
  // X ids have 29 bits; a larger number names no window (it must not wrap onto one that exists).
  if (settings_.item_id == 0 || settings_.item_id > std::numeric_limits<std::uint32_t>::max()) {
    error = kTextNoWindow;
    return false;
  }
  client_ = static_cast<xcb_window_t>(settings_.item_id);
  if (client_ == screen_->root) {
    error = kTextNotAWindow;
    return false;
  }
  const auto attributes =
      take_reply(xcb_get_window_attributes_reply, c, xcb_get_window_attributes(c, client_));
  if (!attributes) {
    error = kTextNoWindow;
    return false;
  }
  if (attributes->_class == XCB_WINDOW_CLASS_INPUT_ONLY) {
    error = kTextNotAWindow;
    return false;
  }
  if (attributes->map_state != XCB_MAP_STATE_VIEWABLE) {
    error = kTextNotShown;
    return false;
  }
  const auto top_level = top_level_of(c, screen_->root, client_);
  if (!top_level) {
    error = kTextNoWindow;
    return false;
  }
  top_level_ = *top_level;

  const char kWmState[] = "WM_STATE";
  const char kFrameExtents[] = "_NET_FRAME_EXTENTS";
  const auto state_cookie = xcb_intern_atom(c, 0, sizeof kWmState - 1, kWmState);
  const auto extents_cookie = xcb_intern_atom(c, 0, sizeof kFrameExtents - 1, kFrameExtents);
  if (const auto reply = take_reply(xcb_intern_atom_reply, c, state_cookie)) {
    wm_state_atom_ = reply->atom;
  }
  if (const auto reply = take_reply(xcb_intern_atom_reply, c, extents_cookie)) {
    frame_extents_atom_ = reply->atom;
  }
  has_window_manager_ = has_window_manager(c, screen_->root);

  // An off-screen copy of the window keeps what other windows cover. With a compositing manager
  // the window has one already; otherwise the server makes it now.
  if (!request_succeeded(c, xcb_composite_redirect_window_checked(
                                c, top_level_, XCB_COMPOSITE_REDIRECT_AUTOMATIC))) {
    error = kTextNotAWindow;
    return false;
  }
  redirect_ = std::make_unique<ScopedRedirect>(c, top_level_);
  return true;
}

std::optional<ScreenRect> X11CaptureSession::current_monitor_rect() {
  const auto monitor = find_randr_monitor(connection_.get(), screen_->root, monitor_);
  if (!monitor) return std::nullopt;
  return monitor_rect(*monitor->info);
}

bool X11CaptureSession::find_monitor(std::string& error) {
  if (settings_.item_id == 0 || settings_.item_id > std::numeric_limits<std::uint32_t>::max()) {
    error = kTextNoMonitor;
    return false;
  }
  monitor_ = static_cast<xcb_atom_t>(settings_.item_id);
  if (!current_monitor_rect()) {
    error = kTextNoMonitor;
    return false;
  }
  drawable_ = screen_->root;
  return true;
}

bool X11CaptureSession::start_watching(std::string& error) {
  xcb_connection_t* const c = connection_.get();
  const xcb_drawable_t watched =
      settings_.kind == share::CaptureItemKind::kWindow ? top_level_ : screen_->root;
  // Damage to a window counts that of every window inside it; on the root that is the screen.
  damage_ = XcbDamage(c, xcb_generate_id(c));
  if (!request_succeeded(c, xcb_damage_create_checked(c, damage_.id(), watched,
                                                      XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY))) {
    error = settings_.kind == share::CaptureItemKind::kWindow ? kTextNoWindow : kTextUnreadable;
    return false;
  }
  if (settings_.kind == share::CaptureItemKind::kWindow) {
    const std::uint32_t client_events =
        XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE;
    const std::uint32_t frame_events = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, client_, XCB_CW_EVENT_MASK, &client_events);
    if (top_level_ != client_) {
      xcb_change_window_attributes(c, top_level_, XCB_CW_EVENT_MASK, &frame_events);
    }
  } else {
    xcb_randr_select_input(c, screen_->root,
                           XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE | XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE |
                               XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE);
  }
  if (settings_.is_cursor_captured) {
    xcb_xfixes_select_cursor_input(c, screen_->root, XCB_XFIXES_CURSOR_NOTIFY_MASK_DISPLAY_CURSOR);
  }
  xcb_flush(c);
  return true;
}

X11CaptureSession::Refresh X11CaptureSession::unreadable(const char* why) {
  refresh_error_ = why;
  return Refresh::kUnreadable;
}

X11CaptureSession::Refresh X11CaptureSession::refresh_picture() {
  xcb_connection_t* const c = connection_.get();
  ScreenRect region;
  bool needs_new_pixmap = false;
  if (settings_.kind == share::CaptureItemKind::kMonitor) {
    const auto monitor = current_monitor_rect();
    const auto root = take_reply(xcb_get_geometry_reply, c, xcb_get_geometry(c, screen_->root));
    if (!monitor) return Refresh::kGone;
    monitor_rect_ = *monitor;
    if (!root) return unreadable(kTextUnreadable);
    if (!is_bgrx_picture(c, screen_, screen_->root_visual, root->depth)) {
      return unreadable(kTextPixelFormat);
    }
    const auto clipped = clip_to_drawable(*monitor, root->width, root->height);
    if (!clipped) return unreadable(kTextUnreadable);
    region = *clipped;
  } else {
    // The window as the picker listed it, whatever border was asked for: there is no capture
    // highlight on X11 to leave out, and the frame is what the listing showed.
    const auto frame = read_window_frame(c, screen_->root, client_, frame_extents_atom_);
    if (!frame || frame->top_level != top_level_) return Refresh::kGone;
    if (!is_bgrx_picture(c, screen_, frame->visual, frame->depth)) {
      return unreadable(kTextPixelFormat);
    }
    frame_border_width_ = static_cast<std::int32_t>(frame->top_level_border);
    region = frame->in_pixmap;
    needs_new_pixmap = !pixmap_.id() || frame->pixmap_width != pixmap_width_ ||
                       frame->pixmap_height != pixmap_height_;
    if (needs_new_pixmap) {
      // A window that changed size (or was shown again) draws into a new pixmap; the old one
      // keeps the old picture.
      pixmap_ = XcbPixmap();
      XcbPixmap pixmap(c, xcb_generate_id(c));
      if (!request_succeeded(
              c, xcb_composite_name_window_pixmap_checked(c, top_level_, pixmap.id()))) {
        return unreadable(kTextNotAWindow);
      }
      pixmap_ = std::move(pixmap);
      pixmap_width_ = frame->pixmap_width;
      pixmap_height_ = frame->pixmap_height;
      drawable_ = pixmap_.id();
    }
  }
  // The largest picture X requests can name.
  if (region.width > 0x7FFF || region.height > 0x7FFF) return unreadable(kTextUnreadable);
  const bool is_resized = region.width != region_.width || region.height != region_.height;
  region_ = region;
  if (is_resized || !shm_) {
    shm_.reset();
    shm_ = ShmSegment::create(c, std::size_t{region.width} * region.height * 4);
    if (!shm_) return unreadable(kTextNoSharedMemory);
  }
  return is_resized || needs_new_pixmap ? Refresh::kResized : Refresh::kSame;
}

void X11CaptureSession::check_withdrawn() {
  if (!has_window_manager_ || wm_state_atom_ == XCB_ATOM_NONE) {
    // Nobody manages the window: unmapping it is all there is to closing it.
    is_closed_ = true;
    return;
  }
  xcb_connection_t* const c = connection_.get();
  const auto reply =
      take_reply(xcb_get_property_reply, c,
                 xcb_get_property(c, 0, client_, wm_state_atom_, wm_state_atom_, 0, 2));
  if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4) {
    is_closed_ = true;
    return;
  }
  const auto state = *static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
  // Minimised (iconic) pauses the capture; the window manager may also not have caught up yet
  // (still "normal"), and a property change will tell when it has.
  if (state == kWithdrawnState) is_closed_ = true;
}

void X11CaptureSession::handle_event(const xcb_generic_event_t& event) {
  const std::uint8_t type = event.response_type & 0x7F;
  if (type == damage_event_base_ + XCB_DAMAGE_NOTIFY && damage_event_base_ != 0) {
    is_dirty_ = true;
    return;
  }
  if (settings_.is_cursor_captured && xfixes_event_base_ != 0 &&
      type == xfixes_event_base_ + XCB_XFIXES_CURSOR_NOTIFY) {
    is_dirty_ = true;
    return;
  }
  if (randr_event_base_ != 0 && (type == randr_event_base_ + XCB_RANDR_SCREEN_CHANGE_NOTIFY ||
                                 type == randr_event_base_ + XCB_RANDR_NOTIFY)) {
    is_geometry_changed_ = true;
    is_dirty_ = true;
    return;
  }
  switch (type) {
    case XCB_CONFIGURE_NOTIFY: {
      const auto& configure = reinterpret_cast<const xcb_configure_notify_event_t&>(event);
      // A smaller window exposes nothing new, so no damage says that it changed.
      if (configure.window == client_ || configure.window == top_level_) {
        is_geometry_changed_ = true;
        is_dirty_ = true;
      }
      break;
    }
    case XCB_DESTROY_NOTIFY:
      if (reinterpret_cast<const xcb_destroy_notify_event_t&>(event).window == client_) {
        is_closed_ = true;
      }
      break;
    case XCB_UNMAP_NOTIFY:
      if (reinterpret_cast<const xcb_unmap_notify_event_t&>(event).window == client_) {
        is_unmapped_ = true;
        check_withdrawn();
      }
      break;
    case XCB_MAP_NOTIFY:
      if (reinterpret_cast<const xcb_map_notify_event_t&>(event).window == client_) {
        is_unmapped_ = false;
        is_geometry_changed_ = true;
        is_dirty_ = true;
      }
      break;
    case XCB_PROPERTY_NOTIFY: {
      const auto& property = reinterpret_cast<const xcb_property_notify_event_t&>(event);
      if (is_unmapped_ && property.window == client_ && property.atom == wm_state_atom_) {
        check_withdrawn();
      }
      // New decorations change the frame even when the window keeps its size.
      if (property.window == client_ && property.atom == frame_extents_atom_ &&
          frame_extents_atom_ != XCB_ATOM_NONE) {
        is_geometry_changed_ = true;
        is_dirty_ = true;
      }
      break;
    }
    case XCB_REPARENT_NOTIFY: {
      const auto& reparent = reinterpret_cast<const xcb_reparent_notify_event_t&>(event);
      // The window manager gave the window up (it left, or it withdrew the window).
      if (reparent.window == client_ && reparent.parent == screen_->root && top_level_ != client_) {
        is_closed_ = true;
      }
      break;
    }
    default:
      break;
  }
}

bool X11CaptureSession::pointer_moved() {
  xcb_connection_t* const c = connection_.get();
  const auto pointer = take_reply(xcb_query_pointer_reply, c, xcb_query_pointer(c, screen_->root));
  if (!pointer) return false;
  const std::pair<std::int16_t, std::int16_t> at{pointer->root_x, pointer->root_y};
  const bool has_moved = pointer_ != at;
  pointer_ = at;
  return has_moved;
}

std::optional<share::BgraPixels> X11CaptureSession::read_frame(std::string& error) {
  xcb_connection_t* const c = connection_.get();
  // Everything drawn from now on damages the picture again and makes the next frame.
  xcb_damage_subtract(c, damage_.id(), XCB_NONE, XCB_NONE);
  const auto image_cookie = xcb_shm_get_image(
      c, drawable_, static_cast<std::int16_t>(region_.x), static_cast<std::int16_t>(region_.y),
      static_cast<std::uint16_t>(region_.width), static_cast<std::uint16_t>(region_.height), ~0u,
      XCB_IMAGE_FORMAT_Z_PIXMAP, shm_->id(), 0);
  xcb_xfixes_get_cursor_image_cookie_t cursor_cookie{};
  xcb_translate_coordinates_cookie_t origin_cookie{};
  const bool is_window = settings_.kind == share::CaptureItemKind::kWindow;
  if (settings_.is_cursor_captured) {
    cursor_cookie = xcb_xfixes_get_cursor_image(c);
    if (is_window) origin_cookie = xcb_translate_coordinates(c, top_level_, screen_->root, 0, 0);
  }
  const auto image = take_reply(xcb_shm_get_image_reply, c, image_cookie);
  if (settings_.is_cursor_captured) {
    const auto cursor = take_reply(xcb_xfixes_get_cursor_image_reply, c, cursor_cookie);
    const auto origin =
        is_window ? take_reply(xcb_translate_coordinates_reply, c, origin_cookie) : nullptr;
    // Where the region's corner is on the screen; a window that moves away as it is read gets
    // its frame without the cursor.
    std::int32_t region_x = region_.x;
    std::int32_t region_y = region_.y;
    if (origin) {
      region_x += origin->dst_x - frame_border_width_;
      region_y += origin->dst_y - frame_border_width_;
    }
    if (image && cursor && (origin || !is_window)) {
      blend_cursor(shm_->data(), region_.width * 4, region_.width, region_.height,
                   CursorImage{xcb_xfixes_get_cursor_image_cursor_image(cursor.get()),
                               cursor->width, cursor->height},
                   cursor->x - cursor->xhot - region_x, cursor->y - cursor->yhot - region_y);
    }
  }
  if (!image) {
    error = kTextUnreadable;
    return std::nullopt;
  }
  return share::BgraPixels{shm_->data(), region_.width * 4};
}

void X11CaptureSession::run(share::CaptureEvents& handler) {
  xcb_connection_t* const c = connection_.get();
  auto next_delivery = Clock::now();
  auto next_monitor_check = next_delivery + kMonitorCheckInterval;
  // The next frame is due one interval after the previous due time. Counted from the delivery
  // instead, a picture that changes at exactly the asked rate would be taken below that rate:
  // each delivery lands a little after a change, so the next change comes just before its due
  // time and waits for it, and that wait grows until a change is skipped. Never closer than 0.9
  // of the interval to the last delivery (the handler's throttle), and after a still stretch the
  // schedule starts again from now.
  const auto schedule_next = [&](Clock::time_point now) {
    next_delivery = std::max(next_delivery + update_interval_, now + update_interval_ * 9 / 10);
  };
  if (settings_.is_cursor_captured) pointer_moved();
  for (;;) {
    while (auto* raw = xcb_poll_for_event(c)) {
      const XcbReply<xcb_generic_event_t> event(raw);
      handle_event(*event);
    }
    // The X server went away: so did the window or monitor.
    if (xcb_connection_has_error(c) != 0) is_closed_ = true;
    if (is_closed_) {
      handler.on_capture_item_closed();
      return;
    }
    if (handler.is_stop_requested()) return;
    if (settings_.is_cursor_captured && !is_unmapped_ && pointer_moved()) is_dirty_ = true;

    const auto now = Clock::now();
    if (settings_.kind == share::CaptureItemKind::kMonitor && now >= next_monitor_check) {
      next_monitor_check = now + kMonitorCheckInterval;
      const auto monitor = current_monitor_rect();
      if (!monitor) {
        handler.on_capture_item_closed();
        return;
      }
      if (*monitor != monitor_rect_) {
        is_geometry_changed_ = true;
        is_dirty_ = true;
      }
    }
    if (is_dirty_ && !is_unmapped_ && now >= next_delivery) {
      if (is_geometry_changed_) {
        is_geometry_changed_ = false;
        const Refresh refresh = refresh_picture();
        if (refresh == Refresh::kGone && settings_.kind == share::CaptureItemKind::kMonitor) {
          handler.on_capture_item_closed();
          return;
        }
        // A new size is not delivered; the next round shows the new picture. A window that
        // cannot be read right now (being destroyed or hidden) says so by its next event.
        if (refresh != Refresh::kSame) {
          is_geometry_changed_ = refresh != Refresh::kResized;
          schedule_next(now);
          continue;
        }
      }
      X11Frame frame(*this);
      const share::FrameOutcome outcome = handler.on_frame_arrived(frame);
      // A frame the handler passed over without reading it (too soon after the last one, too
      // small) leaves its change pending, offered again when the next frame is due. Dropping it
      // would also leave the damage unsubtracted, and the server reports no further change until
      // it is: the capture would stand still for good.
      is_dirty_ = !frame.is_read();
      schedule_next(now);
      if (outcome.kind != share::FrameOutcome::Kind::kContinue) return;
      continue;
    }

    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
        is_dirty_ && !is_unmapped_ ? next_delivery - now : update_interval_);
    wait = std::clamp(wait, std::chrono::milliseconds(1), kLongestWait);
    pollfd descriptor{xcb_get_file_descriptor(c), POLLIN, 0};
    ::poll(&descriptor, 1, static_cast<int>(wait.count()));
  }
}

}  // namespace velmora::platform::x11
