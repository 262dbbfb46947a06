/*
 * Creates, changes and inspects real X windows on a given display for tests, through one XCB
 * connection. Each change is followed by sync(), a round trip after which the server has handled
 * all earlier requests. Waits on the window manager poll EWMH properties on the root window and on
 * the window, for at most five seconds. Whether a window manager is present is decided once in the
 * constructor, and it changes what counts as a shown or framed window.
 */
#include "support/test_windows.h"

#include <xcb/xcb_icccm.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace velmora::testing {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kWaitLimit = std::chrono::seconds(5);

// Owns a reply that XCB allocated with malloc.
template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

// Polls every 10 ms and makes one last check after the deadline. A timeout yields false, and the
// callers here go on regardless.
template <typename Predicate>
bool wait_until(Predicate predicate) {
  const auto deadline = Clock::now() + kWaitLimit;
  while (Clock::now() < deadline) {
    if (predicate()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return predicate();
}

}  // namespace

TestWindows::TestWindows(const std::string& display_name)
    : connection_(xcb_connect(display_name.c_str(), nullptr)) {
  if (!is_connected()) return;
  screen_ = xcb_setup_roots_iterator(xcb_get_setup(connection_.get())).data;
  Reply<xcb_get_property_reply_t> check(
      xcb_get_property_reply(
          connection_.get(),
          xcb_get_property(connection_.get(), 0, screen_->root, atom("_NET_SUPPORTING_WM_CHECK"),
                           XCB_ATOM_WINDOW, 0, 1),
          nullptr),
      &std::free);
  // A window manager announces itself with a single window id in this root property, which is 4
  // bytes of value.
  has_window_manager_ = check && xcb_get_property_value_length(check.get()) == 4;
}

TestWindows::~TestWindows() = default;

bool TestWindows::is_connected() const {
  return xcb_connection_has_error(connection_.get()) == 0;
}

xcb_atom_t TestWindows::atom(const std::string& name) {
  Reply<xcb_intern_atom_reply_t> reply(
      xcb_intern_atom_reply(connection_.get(),
                            xcb_intern_atom(connection_.get(), 0,
                                            static_cast<std::uint16_t>(name.size()), name.data()),
                            nullptr),
      &std::free);
  // Gives XCB_ATOM_NONE when the server sends no reply.
  return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

void TestWindows::sync() {
  // Any request with a reply works here. Waiting for the input-focus reply forces all queued
  // requests to be processed first.
  Reply<xcb_get_input_focus_reply_t> reply(
      xcb_get_input_focus_reply(connection_.get(), xcb_get_input_focus(connection_.get()), nullptr),
      &std::free);
}

xcb_window_t TestWindows::create(const Recipe& recipe) {
  xcb_connection_t* const c = connection_.get();
  const xcb_window_t window = xcb_generate_id(c);
  // The value list must follow the mask bits, and only XCB_CW_BACK_PIXEL is set.
  const std::uint32_t values[] = {recipe.rgb};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen_->root, recipe.x, recipe.y,
                    recipe.width_px, recipe.height_px, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    screen_->root_visual, XCB_CW_BACK_PIXEL, values);
  const auto set = [&](xcb_atom_t property, xcb_atom_t type, std::uint8_t format,
                       std::uint32_t count, const void* data) {
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, property, type, format, count, data);
  };
  // The EWMH title is sent as UTF8_STRING and the older WM_NAME as STRING. Either can be left out.
  if (recipe.net_wm_name) {
    set(atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8,
        static_cast<std::uint32_t>(recipe.net_wm_name->size()), recipe.net_wm_name->data());
  }
  if (recipe.wm_name) {
    set(XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, static_cast<std::uint32_t>(recipe.wm_name->size()),
        recipe.wm_name->data());
  }
  if (!recipe.wm_class.empty()) {
    set(XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, static_cast<std::uint32_t>(recipe.wm_class.size()),
        recipe.wm_class.data());
  }
  // Format 32 with one item, so each optional value is a single 32-bit word.
  if (recipe.pid) set(atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &*recipe.pid);
  if (recipe.desktop) set(atom("_NET_WM_DESKTOP"), XCB_ATOM_CARDINAL, 32, 1, &*recipe.desktop);
  if (recipe.window_type) {
    const xcb_atom_t type = atom(*recipe.window_type);
    set(atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 32, 1, &type);
  }
  // A position the user asked for is one the window manager keeps.
  xcb_size_hints_t hints{};
  // The flag 1 marks position and size as user-specified rather than program-specified.
  xcb_icccm_size_hints_set_position(&hints, 1, recipe.x, recipe.y);
  xcb_icccm_size_hints_set_size(&hints, 1, recipe.width_px, recipe.height_px);
  xcb_icccm_set_wm_normal_hints(c, window, &hints);
  // An unmapped window needs no wait on the window manager, only the round trip.
  if (!recipe.is_mapped) {
    sync();
    return window;
  }
  xcb_map_window(c, window);
  xcb_flush(c);
  {
    // 0xFFFFFFFF is the EWMH value for all desktops. A window placed on any other nonzero desktop
    // is never viewable here, so only its management is awaited.
    const bool on_other_desktop =
        recipe.desktop && *recipe.desktop != 0 && *recipe.desktop != 0xFFFFFFFF;
    wait_until([&] {
      if (!has_window_manager_) return is_viewable(window);
      if (!is_managed(window)) return false;
      // Four frame extents mean the window manager has framed the window.
      return on_other_desktop || (is_viewable(window) && frame_extents(window).size() == 4);
    });
  }
  return window;
}

void TestWindows::destroy(xcb_window_t window) {
  xcb_destroy_window(connection_.get(), window);
  sync();
}

void TestWindows::repaint(xcb_window_t window, std::uint32_t rgb) {
  // A clear with width and height 0 covers the whole window, so the new background shows at once.
  xcb_change_window_attributes(connection_.get(), window, XCB_CW_BACK_PIXEL, &rgb);
  xcb_clear_area(connection_.get(), 0, window, 0, 0, 0, 0);
  sync();
}

void TestWindows::resize(xcb_window_t window, std::uint16_t width_px, std::uint16_t height_px) {
  const std::uint32_t size[] = {width_px, height_px};
  xcb_configure_window(connection_.get(), window,
                       XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
  sync();
}

void TestWindows::withdraw(xcb_window_t window) {
  xcb_unmap_window(connection_.get(), window);
  // ICCCM: a program withdrawing its window also sends a synthetic UnmapNotify to the root.
  xcb_unmap_notify_event_t event{};
  event.response_type = XCB_UNMAP_NOTIFY;
  event.event = screen_->root;
  event.window = window;
  // The event is sent to the root with the substructure masks, so the window manager, which
  // selects redirect there, receives it.
  xcb_send_event(connection_.get(), 0, screen_->root,
                 XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&event));
  sync();
}

void TestWindows::move_pointer(std::int16_t x, std::int16_t y) {
  // With no source window, the pointer moves to x, y relative to the root.
  xcb_warp_pointer(connection_.get(), XCB_NONE, screen_->root, 0, 0, 0, 0, x, y);
  sync();
}

void TestWindows::minimize(xcb_window_t window) {
  xcb_client_message_event_t event{};
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = window;
  // WM_CHANGE_STATE with IconicState asks the window manager to iconify the window. It is done
  // once the window has the hidden state and is no longer viewable.
  event.type = atom("WM_CHANGE_STATE");
  event.data.data32[0] = XCB_ICCCM_WM_STATE_ICONIC;
  xcb_send_event(connection_.get(), 0, screen_->root,
                 XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&event));
  xcb_flush(connection_.get());
  wait_until([&] { return has_hidden_state(window) && !is_viewable(window); });
}

bool TestWindows::is_viewable(xcb_window_t window) {
  Reply<xcb_get_window_attributes_reply_t> reply(
      xcb_get_window_attributes_reply(
          connection_.get(), xcb_get_window_attributes(connection_.get(), window), nullptr),
      &std::free);
  return reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
}

std::vector<std::uint32_t> TestWindows::property_words(xcb_window_t window, xcb_atom_t property,
                                                       xcb_atom_t type, std::uint32_t max_words) {
  Reply<xcb_get_property_reply_t> reply(
      xcb_get_property_reply(
          connection_.get(),
          xcb_get_property(connection_.get(), 0, window, property, type, 0, max_words), nullptr),
      &std::free);
  // A missing property, a type mismatch or a value that is not 32-bit all give an empty list.
  if (!reply || reply->format != 32) return {};
  const auto* values = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
  // The value length is in bytes, so 16 bytes give 4 words.
  const auto count = static_cast<std::size_t>(xcb_get_property_value_length(reply.get())) / 4;
  return std::vector<std::uint32_t>(values, values + count);
}

bool TestWindows::is_managed(xcb_window_t window) {
  // Reads up to 4096 window ids from the stacking list.
  const auto ids =
      property_words(screen_->root, atom("_NET_CLIENT_LIST_STACKING"), XCB_ATOM_WINDOW, 4096);
  return std::find(ids.begin(), ids.end(), window) != ids.end();
}

bool TestWindows::has_hidden_state(xcb_window_t window) {
  const auto atoms = property_words(window, atom("_NET_WM_STATE"), XCB_ATOM_ATOM, 64);
  return std::find(atoms.begin(), atoms.end(), atom("_NET_WM_STATE_HIDDEN")) != atoms.end();
}

std::vector<std::uint32_t> TestWindows::frame_extents(xcb_window_t window) {
  auto extents = property_words(window, atom("_NET_FRAME_EXTENTS"), XCB_ATOM_CARDINAL, 4);
  if (extents.size() != 4) {
    // Without a window manager there are no frames, so four zeros stand for no border. With one,
    // the empty list means the window is not framed yet.
    return has_window_manager_ ? std::vector<std::uint32_t>{} : std::vector<std::uint32_t>(4, 0);
  }
  return extents;
}

void TestWindows::wait_for_stacking(const std::vector<xcb_window_t>& front_first) {
  // Without a window manager there is no stacking list to wait for.
  if (!has_window_manager_) return;
  wait_until([&] {
    const auto ids =
        property_words(screen_->root, atom("_NET_CLIENT_LIST_STACKING"), XCB_ATOM_WINDOW, 4096);
    std::vector<xcb_window_t> order;
    // The stacking list runs bottom to top, so it is walked backwards and filtered to the given
    // windows. For example, front_first {A, B} and a list [X, B, A] give A, B, which matches.
    for (auto it = ids.rbegin(); it != ids.rend(); ++it) {
      if (std::find(front_first.begin(), front_first.end(), *it) != front_first.end()) {
        order.push_back(*it);
      }
    }
    return order == front_first;
  });
}

}  // namespace velmora::testing
