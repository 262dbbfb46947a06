/*
 * Lists the monitors and windows of one X display and reads their pictures for the share layer.
 * The constructor connects, picks the display's screen, interns every atom and probes RandR,
 * Composite and MIT-SHM; when it stops early, screen_ stays null and each method that needs the
 * display returns nullopt. windows() sends all its requests for every window before reading any
 * reply. window_frame_size leaves the frame it read in last_frame_, and the next window_image uses
 * it once and clears it. Pictures go through read_smaller_image, which tries a server-side halving
 * and otherwise falls back to read_image, over shared memory or the socket.
 */
#include "platform/linux/x11/x11_source_backend.h"

#include <xcb/composite.h>
#include <xcb/randr.h>
#include <xcb/shm.h>

#include <algorithm>
#include <array>
#include <span>
#include <string>
#include <string_view>

#include "platform/capture_sources.h"
#include "platform/linux/process_image.h"
#include "platform/linux/x11/composite_redirect.h"
#include "platform/linux/x11/pixel_format.h"
#include "platform/linux/x11/randr_monitor.h"
#include "platform/linux/x11/window_frame.h"
#include "platform/linux/x11/window_manager.h"
#include "share/sources/compound_text.h"
#include "share/sources/edid_monitor_name.h"
#include "text/utf8_text.h"

namespace velmora::platform::x11 {
namespace {

// Property lengths are asked in 32-bit units. A title is cut at 4 MiB; nobody reads more.
constexpr std::uint32_t kMaxTitleWords = 1 << 20;
// WM_CLASS holds two short names, so 256 words (1 KiB) is enough.
constexpr std::uint32_t kMaxClassWords = 256;
// 65536 words is room for that many window ids or atoms in a list property.
constexpr std::uint32_t kMaxListWords = 1 << 16;
// The EDID base block is 128 bytes, i.e. 32 words; extension blocks are not read.
constexpr std::uint32_t kEdidBaseBlockWords = 128 / 4;
// _NET_WM_DESKTOP uses this value for a window shown on every desktop.
constexpr std::uint32_t kAllDesktops = 0xFFFFFFFF;
// ICCCM WM_STATE value for an iconified window.
constexpr std::uint32_t kIconicState = 3;

using PropertyReply = XcbReply<xcb_get_property_reply_t>;

// Sends GetProperty from offset 0 without deleting it, and returns at once; the reply is read
// later, so many requests can be in flight together.
xcb_get_property_cookie_t ask_property(xcb_connection_t* connection, xcb_window_t window,
                                       xcb_atom_t property, xcb_atom_t type,
                                       std::uint32_t max_words) {
  return xcb_get_property(connection, 0, window, property, type, 0, max_words);
}

// Null when the property is missing or, unless any type was asked for, of another type (the
// server then sends no value).
PropertyReply take_property(xcb_connection_t* connection, xcb_get_property_cookie_t cookie,
                            xcb_atom_t type) {
  // take_reply already turns an X error into null.
  PropertyReply reply = take_reply(xcb_get_property_reply, connection, cookie);
  // Type None is how the server reports a property that is not set.
  if (!reply || reply->type == XCB_ATOM_NONE) return nullptr;
  if (type != XCB_GET_PROPERTY_TYPE_ANY && reply->type != type) return nullptr;
  return reply;
}

// Only 8-bit data is read as bytes; for format 8 the value length is already a byte count.
std::optional<std::string> property_bytes(const PropertyReply& reply) {
  if (!reply || reply->format != 8) return std::nullopt;
  const auto* data = static_cast<const char*>(xcb_get_property_value(reply.get()));
  return std::string(data, static_cast<std::size_t>(xcb_get_property_value_length(reply.get())));
}

std::vector<std::uint32_t> property_words(const PropertyReply& reply) {
  if (!reply || reply->format != 32) return {};
  const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
  // The value length is in bytes.
  const auto count = static_cast<std::size_t>(xcb_get_property_value_length(reply.get())) / 4;
  return std::vector<std::uint32_t>(data, data + count);
}

// The first 32-bit word, or nullopt when the property is missing, empty or not of format 32.
std::optional<std::uint32_t> property_cardinal(const PropertyReply& reply) {
  const auto words = property_words(reply);
  if (words.empty()) return std::nullopt;
  return words.front();
}

}  // namespace

// On any failure below, screen_ stays null and the has_* flags stay false, so later calls return
// nullopt instead of touching a dead connection.
X11SourceBackend::X11SourceBackend(const char* display_name) {
  int screen_number = 0;
  // xcb_connect writes the screen number taken from the display name, e.g. ":0.1" gives 1.
  connection_.reset(xcb_connect(display_name, &screen_number));
  if (xcb_connection_has_error(connection_.get()) != 0) return;
  xcb_connection_t* const c = connection_.get();

  auto roots = xcb_setup_roots_iterator(xcb_get_setup(c));
  // Steps to that screen; a number past the last screen runs rem down to 0.
  for (int i = 0; roots.rem > 0 && i < screen_number; ++i) xcb_screen_next(&roots);
  if (roots.rem == 0) return;
  screen_ = roots.data;
  intern_atoms();

  // Both extensions need their version asked before any other request of theirs.
  const auto* randr = xcb_get_extension_data(c, &xcb_randr_id);
  // GetMonitors needs RandR 1.5: a reported 1.6 or 2.0 passes, 1.4 does not.
  if (randr != nullptr && randr->present != 0) {
    const auto version =
        take_reply(xcb_randr_query_version_reply, c, xcb_randr_query_version(c, 1, 5));
    has_monitors_ = version && (version->major_version > 1 ||
                                (version->major_version == 1 && version->minor_version >= 5));
  }
  const auto* composite = xcb_get_extension_data(c, &xcb_composite_id);
  if (composite != nullptr && composite->present != 0) {
    const auto version =
        take_reply(xcb_composite_query_version_reply, c, xcb_composite_query_version(c, 0, 4));
    // NameWindowPixmap came with 0.2.
    has_composite_ = version && (version->major_version > 0 || version->minor_version >= 2);
  }
  // Only built once a screen exists, since the reducer draws at that screen's root depth.
  reducer_.emplace(c, screen_);
  const auto* shm = xcb_get_extension_data(c, &xcb_shm_id);
  // The extension counts only when its version reply actually arrives.
  has_shm_ = shm != nullptr && shm->present != 0 &&
             take_reply(xcb_shm_query_version_reply, c, xcb_shm_query_version(c)) != nullptr;
}

// Sends all 28 InternAtom requests before reading any reply; replies are then taken in the same
// order through the shared index `at`, so both loops must walk kNamed first and kWindowTypes
// second.
void X11SourceBackend::intern_atoms() {
  xcb_connection_t* const c = connection_.get();
  // DESKTOP and DOCK become desktop surfaces; TOOLBAR, MENU, UTILITY, SPLASH and NOTIFICATION
  // become tools; the rest are ordinary windows.
  constexpr std::array<std::pair<std::string_view, WindowRole>, 14> kWindowTypes{{
      {"_NET_WM_WINDOW_TYPE_DESKTOP", WindowRole::kDesktopSurface},
      {"_NET_WM_WINDOW_TYPE_DOCK", WindowRole::kDesktopSurface},
      {"_NET_WM_WINDOW_TYPE_TOOLBAR", WindowRole::kTool},
      {"_NET_WM_WINDOW_TYPE_MENU", WindowRole::kTool},
      {"_NET_WM_WINDOW_TYPE_UTILITY", WindowRole::kTool},
      {"_NET_WM_WINDOW_TYPE_SPLASH", WindowRole::kTool},
      {"_NET_WM_WINDOW_TYPE_NOTIFICATION", WindowRole::kTool},
      {"_NET_WM_WINDOW_TYPE_DIALOG", WindowRole::kOrdinary},
      {"_NET_WM_WINDOW_TYPE_DROPDOWN_MENU", WindowRole::kOrdinary},
      {"_NET_WM_WINDOW_TYPE_POPUP_MENU", WindowRole::kOrdinary},
      {"_NET_WM_WINDOW_TYPE_TOOLTIP", WindowRole::kOrdinary},
      {"_NET_WM_WINDOW_TYPE_COMBO", WindowRole::kOrdinary},
      {"_NET_WM_WINDOW_TYPE_DND", WindowRole::kOrdinary},
      {"_NET_WM_WINDOW_TYPE_NORMAL", WindowRole::kOrdinary},
  }};
  // Not constexpr, since it holds addresses of this object's members.
  const std::array<std::pair<std::string_view, xcb_atom_t*>, 14> kNamed{{
      {"_NET_SUPPORTING_WM_CHECK", &atoms_.supporting_wm_check},
      {"_NET_CLIENT_LIST_STACKING", &atoms_.client_list_stacking},
      {"_NET_CURRENT_DESKTOP", &atoms_.current_desktop},
      {"_NET_WM_NAME", &atoms_.wm_name},
      {"UTF8_STRING", &atoms_.utf8_string},
      {"COMPOUND_TEXT", &atoms_.compound_text},
      {"_NET_WM_PID", &atoms_.wm_pid},
      {"_NET_WM_STATE", &atoms_.wm_state},
      {"_NET_WM_STATE_HIDDEN", &atoms_.wm_state_hidden},
      {"_NET_FRAME_EXTENTS", &atoms_.frame_extents},
      {"_NET_WM_DESKTOP", &atoms_.wm_desktop},
      {"_NET_WM_WINDOW_TYPE", &atoms_.wm_window_type},
      {"WM_STATE", &atoms_.icccm_wm_state},
      {"EDID", &atoms_.edid},
  }};
  // Only atoms that exist: a property nobody ever named cannot be set on any window.
  std::vector<xcb_intern_atom_cookie_t> cookies;
  const auto ask = [&](std::string_view name) {
    cookies.push_back(xcb_intern_atom(c, 1, static_cast<std::uint16_t>(name.size()), name.data()));
  };
  for (const auto& [name, target] : kNamed) ask(name);
  for (const auto& [name, role] : kWindowTypes) ask(name);
  std::size_t at = 0;
  const auto take = [&]() -> xcb_atom_t {
    // A failed request gives None, the same as an atom that was never named.
    const auto reply = take_reply(xcb_intern_atom_reply, c, cookies[at++]);
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  };
  for (const auto& [name, target] : kNamed) *target = take();
  for (const auto& [name, role] : kWindowTypes) {
    const xcb_atom_t atom = take();
    // Unknown window types are left out, so a None never matches a listed type.
    if (atom != XCB_ATOM_NONE) atoms_.window_types.emplace_back(atom, role);
  }
}

// Asks for active monitors only; nullopt when there is no screen, RandR is older than 1.5 or the
// request fails.
std::optional<std::vector<share::MonitorFacts>> X11SourceBackend::monitors() {
  if (screen_ == nullptr || !has_monitors_) return std::nullopt;
  xcb_connection_t* const c = connection_.get();
  const auto reply =
      take_reply(xcb_randr_get_monitors_reply, c, xcb_randr_get_monitors(c, screen_->root, 1));
  if (!reply) return std::nullopt;
  std::vector<share::MonitorFacts> monitors;
  for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem > 0;
       xcb_randr_monitor_info_next(&it)) {
    const xcb_randr_monitor_info_t& info = *it.data;
    share::MonitorFacts facts;
    // The id is the atom of the monitor's RandR name.
    facts.id = info.name;
    facts.is_primary = info.primary != 0;
    // The size the capture sends: the monitor's rectangle of the screen.
    if (info.width > 0 && info.height > 0) facts.mode_size = share::SizePx{info.width, info.height};
    facts.friendly_name = monitor_friendly_name(info);
    monitors.push_back(std::move(facts));
  }
  return monitors;
}

// Three results: an empty string when the monitor has no output or the server knows no EDID
// property, nullopt when the read fails or returns other than bytes, else the name parsed from the
// EDID.
std::optional<std::string> X11SourceBackend::monitor_friendly_name(
    const xcb_randr_monitor_info_t& monitor) {
  xcb_connection_t* const c = connection_.get();
  // The xcb accessors take a non-const pointer, though nothing is written through it.
  auto* const info = const_cast<xcb_randr_monitor_info_t*>(&monitor);
  // No output or no EDID anywhere: the monitor exists but does not say its name.
  if (xcb_randr_monitor_info_outputs_length(info) == 0 || atoms_.edid == XCB_ATOM_NONE) {
    return std::string();
  }
  // Only the first output is asked, even for a monitor made of several.
  const xcb_randr_output_t output = xcb_randr_monitor_info_outputs(info)[0];
  const auto reply =
      take_reply(xcb_randr_get_output_property_reply, c,
                 xcb_randr_get_output_property(c, output, atoms_.edid, XCB_GET_PROPERTY_TYPE_ANY, 0,
                                               kEdidBaseBlockWords, 0, 0));
  if (!reply) return std::nullopt;
  // Type None means this output has no EDID property set.
  if (reply->type == XCB_ATOM_NONE) return std::string();
  if (reply->format != 8) return std::nullopt;
  const auto* data = xcb_randr_get_output_property_data(reply.get());
  const auto length =
      static_cast<std::size_t>(xcb_randr_get_output_property_data_length(reply.get()));
  return share::edid_monitor_name(std::span<const std::uint8_t>(data, length));
}

// Returns window ids with index 0 in front. The window manager's stacking list is used when a
// window manager is found and the atom exists; otherwise the root's children, which X also lists
// bottom to top, are reversed the same way.
std::optional<std::vector<xcb_window_t>> X11SourceBackend::stacking_order_front_first() {
  xcb_connection_t* const c = connection_.get();
  if (has_window_manager(c, screen_->root) && atoms_.client_list_stacking != XCB_ATOM_NONE) {
    const auto reply = take_property(
        c,
        ask_property(c, screen_->root, atoms_.client_list_stacking, XCB_ATOM_WINDOW, kMaxListWords),
        XCB_ATOM_WINDOW);
    // A property of another format falls through to the root's children.
    if (reply && reply->format == 32) {
      auto windows = property_words(reply);
      // The list runs bottom to top.
      std::reverse(windows.begin(), windows.end());
      return windows;
    }
  }
  const auto tree = take_reply(xcb_query_tree_reply, c, xcb_query_tree(c, screen_->root));
  if (!tree) return std::nullopt;
  const xcb_window_t* children = xcb_query_tree_children(tree.get());
  std::vector<xcb_window_t> windows(children,
                                    children + xcb_query_tree_children_length(tree.get()));
  std::reverse(windows.begin(), windows.end());
  return windows;
}

// Returns nullopt when there is no screen or no window list at all; windows that vanish midway are
// only left out.
std::optional<std::vector<share::WindowFacts>> X11SourceBackend::windows() {
  if (screen_ == nullptr) return std::nullopt;
  xcb_connection_t* const c = connection_.get();
  const auto order = stacking_order_front_first();
  if (!order) return std::nullopt;
  // Missing current desktop (atom None or not set) turns off the cloaking check below.
  const auto current_desktop = property_cardinal(
      take_property(c, ask_property(c, screen_->root, atoms_.current_desktop, XCB_ATOM_CARDINAL, 1),
                    XCB_ATOM_CARDINAL));

  // Every request for every window goes out before the first answer is read: one round trip
  // for the whole list instead of a dozen per window.
  struct Pending {
    xcb_get_window_attributes_cookie_t attributes;
    xcb_get_geometry_cookie_t geometry;
    xcb_get_property_cookie_t wm_class, window_type, net_name, name, state, icccm_state, desktop,
        pid, extents;
  };
  std::vector<Pending> pending;
  pending.reserve(order->size());
  for (const xcb_window_t window : *order) {
    // WM_NAME is asked with any type so its type can tell its encoding; WM_STATE is asked with its
    // own atom as type, 2 words (state, icon window).
    pending.push_back(Pending{
        xcb_get_window_attributes(c, window),
        xcb_get_geometry(c, window),
        ask_property(c, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, kMaxClassWords),
        ask_property(c, window, atoms_.wm_window_type, XCB_ATOM_ATOM, kMaxListWords),
        ask_property(c, window, atoms_.wm_name, atoms_.utf8_string, kMaxTitleWords),
        ask_property(c, window, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, kMaxTitleWords),
        ask_property(c, window, atoms_.wm_state, XCB_ATOM_ATOM, kMaxListWords),
        ask_property(c, window, atoms_.icccm_wm_state, atoms_.icccm_wm_state, 2),
        ask_property(c, window, atoms_.wm_desktop, XCB_ATOM_CARDINAL, 1),
        ask_property(c, window, atoms_.wm_pid, XCB_ATOM_CARDINAL, 1),
        ask_property(c, window, atoms_.frame_extents, XCB_ATOM_CARDINAL, 4),
    });
  }

  std::vector<share::WindowFacts> windows;
  windows.reserve(order->size());
  for (std::size_t i = 0; i < order->size(); ++i) {
    const Pending& p = pending[i];
    // All replies are taken, even for a window that is gone, so none is left queued.
    const auto attributes = take_reply(xcb_get_window_attributes_reply, c, p.attributes);
    const auto geometry = take_reply(xcb_get_geometry_reply, c, p.geometry);
    const auto wm_class = take_property(c, p.wm_class, XCB_ATOM_STRING);
    const auto window_type = take_property(c, p.window_type, XCB_ATOM_ATOM);
    const auto net_name = take_property(c, p.net_name, atoms_.utf8_string);
    const auto name = take_property(c, p.name, XCB_GET_PROPERTY_TYPE_ANY);
    const auto state = take_property(c, p.state, XCB_ATOM_ATOM);
    const auto icccm_state = take_property(c, p.icccm_state, atoms_.icccm_wm_state);
    const auto desktop = take_property(c, p.desktop, XCB_ATOM_CARDINAL);
    const auto pid = take_property(c, p.pid, XCB_ATOM_CARDINAL);
    const auto extents = take_property(c, p.extents, XCB_ATOM_CARDINAL);
    // Destroyed since the list was read.
    if (!attributes) continue;

    share::WindowFacts facts;
    // The listed id itself, i.e. the client window under a window manager.
    facts.id = (*order)[i];

    // Example: "xterm\0XTerm\0" gives instance "xterm" and class "XTerm"; "foo" with no NUL gives
    // "foo" for both.
    if (const auto class_bytes = property_bytes(wm_class)) {
      // "instance\0class\0"
      const std::string_view text = *class_bytes;
      const std::size_t split = text.find('\0');
      facts.instance_name = std::string(text.substr(0, split));
      if (split != std::string_view::npos) {
        const std::string_view rest = text.substr(split + 1);
        facts.class_name = std::string(rest.substr(0, rest.find('\0')));
      }
      if (facts.class_name.empty()) facts.class_name = facts.instance_name;
    }

    // The first type the list names that we know decides, as for the window manager.
    for (const std::uint32_t type : property_words(window_type)) {
      const auto known = std::find_if(atoms_.window_types.begin(), atoms_.window_types.end(),
                                      [&](const auto& entry) { return entry.first == type; });
      if (known != atoms_.window_types.end()) {
        // Example: DIALOG leaves both flags false; DOCK sets is_tool and is_desktop_surface
        // together, because a desktop surface is not ordinary either.
        facts.is_tool = known->second != WindowRole::kOrdinary;
        facts.is_desktop_surface = known->second == WindowRole::kDesktopSurface;
        break;
      }
    }

    // _NET_WM_NAME is UTF-8 by definition; WM_NAME says its encoding in its type: UTF8_STRING,
    // COMPOUND_TEXT (older toolkits, for titles beyond Latin-1) or STRING (Latin-1).
    const auto net_title = property_bytes(net_name);
    auto legacy_title = property_bytes(name);
    // Every type other than COMPOUND_TEXT and UTF8_STRING, STRING included, is read as Latin-1.
    if (legacy_title && name->type == atoms_.compound_text &&
        atoms_.compound_text != XCB_ATOM_NONE) {
      legacy_title = share::compound_text_to_utf8(*legacy_title);
    } else if (legacy_title && name->type != atoms_.utf8_string) {
      legacy_title = text::latin1_to_utf8(*legacy_title);
    }
    // Order of preference: valid UTF-8 from _NET_WM_NAME, then converted WM_NAME, then
    // _NET_WM_NAME as it came, even invalid, or nullopt when neither is set.
    if (net_title && text::is_valid_utf8(*net_title)) {
      facts.title = net_title;
    } else if (legacy_title) {
      facts.title = legacy_title;
    } else {
      facts.title = net_title;
    }

    const auto states = property_words(state);
    const bool is_hidden =
        atoms_.wm_state_hidden != XCB_ATOM_NONE &&
        std::find(states.begin(), states.end(), atoms_.wm_state_hidden) != states.end();
    // Minimized when _NET_WM_STATE lists HIDDEN or the ICCCM state word is 3, so either convention
    // is enough.
    facts.is_minimized = is_hidden || property_cardinal(icccm_state) == kIconicState;
    // An InputOnly window never shows anything; a minimized window counts as visible though it is
    // unmapped.
    facts.is_visible = attributes->_class != XCB_WINDOW_CLASS_INPUT_ONLY &&
                       (attributes->map_state == XCB_MAP_STATE_VIEWABLE || facts.is_minimized);

    const auto window_desktop = property_cardinal(desktop);
    // Example: current desktop 0 and window desktop 2 gives true; 0xFFFFFFFF or either value
    // missing gives false.
    facts.is_cloaked = window_desktop && current_desktop && *window_desktop != kAllDesktops &&
                       *window_desktop != *current_desktop;
    facts.pid = property_cardinal(pid);

    if (geometry) {
      const auto frame = property_words(extents);  // left, right, top, bottom
      const std::uint32_t border = 2u * geometry->border_width;
      const auto extent = [&](std::size_t at) { return frame.size() == 4 ? frame[at] : 0u; };
      // Example: 800x600 with border_width 1 and extents 2,2,30,2 gives 800+2+2+2 = 806 by
      // 600+2+30+2 = 634. Extents count only when all four words are present.
      facts.frame_size = share::SizePx{geometry->width + border + extent(0) + extent(1),
                                       geometry->height + border + extent(2) + extent(3)};
    }
    windows.push_back(std::move(facts));
  }
  return windows;
}

// last_frame_ is cleared first, so a failed read never leaves an older frame for window_image.
std::optional<share::SizePx> X11SourceBackend::window_frame_size(std::uint32_t window_id) {
  last_frame_.reset();
  if (screen_ == nullptr) return std::nullopt;
  const auto frame =
      read_window_frame(connection_.get(), screen_->root, window_id, atoms_.frame_extents);
  if (!frame) return std::nullopt;
  last_frame_.emplace(window_id, *frame);
  // The size is the frame's rectangle inside the top-level pixmap, the same one window_image cuts.
  return share::SizePx{frame->in_pixmap.width, frame->in_pixmap.height};
}

// The monitor is found by its name atom, and its rectangle is clipped to the root's size; nullopt
// when either lookup fails or nothing is left after clipping.
std::optional<share::BgraImage> X11SourceBackend::monitor_image(std::uint32_t monitor_id,
                                                                std::uint32_t width_at_least_px) {
  if (screen_ == nullptr || !has_monitors_) return std::nullopt;
  xcb_connection_t* const c = connection_.get();
  const auto monitor = find_randr_monitor(c, screen_->root, monitor_id);
  const auto root = take_reply(xcb_get_geometry_reply, c, xcb_get_geometry(c, screen_->root));
  if (!monitor || !root) return std::nullopt;
  const auto rect = clip_to_drawable(monitor_rect(*monitor->info), root->width, root->height);
  if (!rect) return std::nullopt;
  // The root window shows whatever is on screen there, every window included.
  return read_smaller_image(screen_->root, screen_->root_visual, screen_->root_depth, *rect,
                            width_at_least_px);
}

std::optional<share::BgraImage> X11SourceBackend::window_image(std::uint32_t window_id,
                                                               std::uint32_t width_at_least_px) {
  if (screen_ == nullptr || !has_composite_) return std::nullopt;
  xcb_connection_t* const c = connection_.get();
  // The frame the listing has just measured, or the window's frame read now.
  auto frame = last_frame_ && last_frame_->first == window_id
                   ? std::optional<WindowFrame>(last_frame_->second)
                   : read_window_frame(c, screen_->root, window_id, atoms_.frame_extents);
  last_frame_.reset();
  if (!frame || !frame->is_viewable) return std::nullopt;
  // The window itself is asked about with the rest: one closed since its frame was measured
  // leaves the window manager's frame behind for a moment, and that empty frame is no picture.
  const auto client_cookie = xcb_get_geometry(c, window_id);
  // An off-screen copy of the window keeps what other windows cover. With a compositing manager
  // the window has one already; otherwise the server makes it now and paints the parts that
  // were covered. Nothing is waited for until the picture comes: a refusal shows then.
  const std::uint32_t first_request =
      xcb_composite_redirect_window(c, frame->top_level, XCB_COMPOSITE_REDIRECT_AUTOMATIC).sequence;
  const ScopedRedirect redirect(c, frame->top_level);
  // The id is allocated on the client side; XcbPixmap frees the pixmap when this method returns.
  const XcbPixmap pixmap(c, xcb_generate_id(c));
  // NameWindowPixmap needs the window redirected, which is why the redirect is sent first.
  xcb_composite_name_window_pixmap(c, frame->top_level, pixmap.id());
  auto image = read_smaller_image(pixmap.id(), frame->visual, frame->depth, frame->in_pixmap,
                                  width_at_least_px, first_request);
  // A client window that is gone by now drops the picture already read.
  if (!take_reply(xcb_get_geometry_reply, c, client_cookie)) return std::nullopt;
  return image;
}

// The halving is tried only when both the source visual and the root visual read back as BGRX;
// when halve gives nothing, the full rectangle is read instead.
std::optional<share::BgraImage> X11SourceBackend::read_smaller_image(
    xcb_drawable_t drawable, xcb_visualid_t visual, std::uint8_t depth, const ScreenRect& rect,
    std::uint32_t width_at_least_px, std::optional<std::uint32_t> since_request) {
  // Pictures the program cannot convert are refused whatever size they are read at.
  if (!is_bgrx_picture(connection_.get(), screen_, visual, depth)) return std::nullopt;
  // The halvings are drawn at the root's depth, which must read back the same way.
  if (reducer_ &&
      is_bgrx_picture(connection_.get(), screen_, screen_->root_visual, screen_->root_depth)) {
    if (auto smaller = reducer_->halve(drawable, visual, rect, width_at_least_px)) {
      auto image = read_image(smaller->pixmap.id(), screen_->root_visual, screen_->root_depth,
                              smaller->size);
      // window_image's redirect bounds the check when given, otherwise the halving's own first
      // request.
      if (was_refused_since(connection_.get(), since_request.value_or(smaller->first_request))) {
        return std::nullopt;
      }
      return image;
    }
  }
  auto image = read_image(drawable, visual, depth, rect);
  // Without since_request this path sends only requests with replies, whose errors take_reply
  // already turns into nullopt.
  if (since_request && was_refused_since(connection_.get(), *since_request)) return std::nullopt;
  return image;
}

std::optional<share::BgraImage> X11SourceBackend::read_image(xcb_drawable_t drawable,
                                                             xcb_visualid_t visual,
                                                             std::uint8_t depth,
                                                             const ScreenRect& rect) {
  xcb_connection_t* const c = connection_.get();
  // Sizes above 32767 are refused, so the 16-bit casts below keep every value.
  if (rect.width == 0 || rect.height == 0 || rect.width > 0x7FFF || rect.height > 0x7FFF) {
    return std::nullopt;
  }
  if (!is_bgrx_picture(c, screen_, visual, depth)) return std::nullopt;
  // Four bytes per pixel: 1920x1080 needs 8,294,400 bytes.
  const std::size_t size = std::size_t{rect.width} * rect.height * 4;

  // The segment is replaced only when missing or too small; the old one is released before the new
  // one is made.
  if (has_shm_ && (!shm_ || shm_->size_bytes() < size)) {
    shm_.reset();
    shm_ = ShmSegment::create(c, size);
    // A server that cannot attach the block (another machine's) never will.
    has_shm_ = shm_ != nullptr;
  }
  if (shm_) {
    const auto reply = take_reply(
        xcb_shm_get_image_reply, c,
        xcb_shm_get_image(c, drawable, static_cast<std::int16_t>(rect.x),
                          static_cast<std::int16_t>(rect.y), static_cast<std::uint16_t>(rect.width),
                          static_cast<std::uint16_t>(rect.height), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP,
                          shm_->id(), 0));
    // reply->size is in bytes; a short answer means the picture is not whole.
    if (!reply || reply->size < size) return std::nullopt;
    share::BgraImage image;
    image.width_px = rect.width;
    image.height_px = rect.height;
    // Copied out because the next read reuses the same segment.
    image.pixels.assign(shm_->data(), shm_->data() + size);
    return image;
  }

  // Socket path, used whenever shared memory is off or could not be set up.
  const auto reply = take_reply(
      xcb_get_image_reply, c,
      xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, drawable, static_cast<std::int16_t>(rect.x),
                    static_cast<std::int16_t>(rect.y), static_cast<std::uint16_t>(rect.width),
                    static_cast<std::uint16_t>(rect.height), ~0u));
  if (!reply) return std::nullopt;
  // A short reply is refused rather than padded.
  if (static_cast<std::size_t>(xcb_get_image_data_length(reply.get())) < size) {
    return std::nullopt;
  }
  share::BgraImage image;
  image.width_px = rect.width;
  image.height_px = rect.height;
  const std::uint8_t* data = xcb_get_image_data(reply.get());
  image.pixels.assign(data, data + size);
  return image;
}

// Reads a process image by pid through the Linux host helper; no X request is made.
std::optional<share::ProcessImage> X11SourceBackend::process_image(std::uint32_t pid) {
  return linux_host::read_process_image(pid);
}

}  // namespace velmora::platform::x11

namespace velmora::platform {

// Opens the display named by $DISPLAY; a failed connection still gives a backend, whose display
// methods then return nullopt.
std::unique_ptr<share::SourceBackend> open_source_backend() {
  return std::make_unique<x11::X11SourceBackend>();
}

}  // namespace velmora::platform
