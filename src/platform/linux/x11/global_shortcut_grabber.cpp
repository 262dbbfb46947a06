/*
 * Provides global shortcuts through passive key grabs on every screen's root window, so the server
 * sends a shortcut's key events to this program and not to the focused window. `open` connects.
 * The constructor records the roots, enables XKB, loads key names and the NumLock bit, and starts
 * the one thread that runs `run` and alone uses the connection. `grab` and `release` queue work
 * onto that thread and wait for it. Each accelerator is grabbed once for every key code, root and
 * CapsLock/NumLock combination, and a keyboard mapping change ungrabs and regrabs them all.
 * `make_global_shortcuts` returns this grabber.
 */
#include "platform/linux/x11/global_shortcut_grabber.h"

#include <X11/keysym.h>
#include <poll.h>
#include <sys/eventfd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <future>

#include "platform/linux/x11/xcb_xkb.h"

namespace velmora::platform::x11 {
namespace {

using shortcuts::Accelerator;
using shortcuts::KeyKind;
using shortcuts::Modifier;

// The X protocol error code that a key grab fails with when another client already holds the same
// key and modifiers.
constexpr std::uint8_t kBadAccess = 10;

// The XKB names of the physical keys, as the page names keys by position and not by the symbol
// the layout puts there ("V" is the key right of "C" also in a Cyrillic layout). A modifier key
// stands for its left and right key.
std::vector<std::string> physical_names_of(const shortcuts::ShortcutKey& key) {
  // Indexed by `key.index` for letters, in the same order as `XK_a + key.index` below, so it must
  // hold exactly 26 names.
  static constexpr std::string_view kLetterNames[26] = {
      "AC01", "AB05", "AB03", "AC03", "AD03", "AC04", "AC05", "AC06", "AD08",
      "AC07", "AC08", "AC09", "AB07", "AB06", "AD09", "AD10", "AD01", "AD04",
      "AC02", "AD05", "AD07", "AB04", "AD02", "AB02", "AD06", "AB01"};
  // "FK12" or "AE10" plus the terminator fits in 8 bytes.
  char number[8];
  switch (key.kind) {
    case KeyKind::letter:
      return {std::string(kLetterNames[key.index])};
    // Digit 7 gives "AE07" and digit 0 gives "AE10".
    case KeyKind::digit:
      // The row runs 1..9 then 0.
      std::snprintf(number, sizeof number, "AE%02d", key.index == 0 ? 10 : key.index);
      return {number};
    case KeyKind::function:
      // F12 gives "FK12", and `keysyms_of` gives XK_F1 + 11 for the same index.
      std::snprintf(number, sizeof number, "FK%02d", key.index);
      return {number};
    case KeyKind::backquote:
      return {"TLDE"};
    case KeyKind::caps_lock:
      return {"CAPS"};
    case KeyKind::space:
      return {"SPCE"};
    case KeyKind::tab:
      return {"TAB"};
    case KeyKind::alt:
      return {"LALT", "RALT"};
    case KeyKind::control:
      return {"LCTL", "RCTL"};
    case KeyKind::shift:
      return {"LFSH", "RTSH"};
  }
  // An empty result makes `apply_grab` report that the keyboard has no such key.
  return {};
}

// The keysyms of a key, for a server without XKB key names.
std::vector<xcb_keysym_t> keysyms_of(const shortcuts::ShortcutKey& key) {
  switch (key.kind) {
    case KeyKind::letter:
      return {static_cast<xcb_keysym_t>(XK_a + key.index)};
    case KeyKind::digit:
      return {static_cast<xcb_keysym_t>(XK_0 + key.index)};
    case KeyKind::function:
      // The index counts from 1, hence the - 1.
      return {static_cast<xcb_keysym_t>(XK_F1 + key.index - 1)};
    case KeyKind::backquote:
      return {XK_grave};
    case KeyKind::caps_lock:
      return {XK_Caps_Lock};
    case KeyKind::space:
      return {XK_space};
    case KeyKind::tab:
      return {XK_Tab};
    case KeyKind::alt:
      return {XK_Alt_L, XK_Alt_R};
    case KeyKind::control:
      return {XK_Control_L, XK_Control_R};
    case KeyKind::shift:
      return {XK_Shift_L, XK_Shift_R};
  }
  return {};
}

// Alt is taken as Mod1 and Super as Mod4; Shift+Super gives 0x01 | 0x40 = 0x41.
std::uint16_t modifier_mask(Modifier modifiers) {
  std::uint16_t mask = 0;
  if (has_modifier(modifiers, Modifier::shift)) mask |= XCB_MOD_MASK_SHIFT;
  if (has_modifier(modifiers, Modifier::control)) mask |= XCB_MOD_MASK_CONTROL;
  if (has_modifier(modifiers, Modifier::alt)) mask |= XCB_MOD_MASK_1;
  if (has_modifier(modifiers, Modifier::super)) mask |= XCB_MOD_MASK_4;
  return mask;
}

// All eight core modifier bits. ANDing a key event's state with this strips the pointer button
// bits that the state also carries.
constexpr std::uint16_t kAllModifiers = XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_LOCK |
                                        XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_2 |
                                        XCB_MOD_MASK_3 | XCB_MOD_MASK_4 | XCB_MOD_MASK_5;

}  // namespace

// Only the connection and the eventfd can fail here; grab refusals surface later, in each `grab`
// call.
GlobalShortcutsOutcome GlobalShortcutGrabber::open(const char* display_name, Listener listener) {
  XcbConnection connection(xcb_connect(display_name, nullptr));
  if (xcb_connection_has_error(connection.get()) != 0) {
    return {nullptr, std::string("cannot connect to the X display ") +
                         (display_name != nullptr ? display_name : "$DISPLAY")};
  }
  shell::UniqueFd wake_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake_fd.is_valid()) return {nullptr, "cannot create an eventfd"};
  return {std::make_unique<GlobalShortcutGrabber>(ConstructionKey{}, std::move(connection),
                                                  std::move(listener), std::move(wake_fd)),
          {}};
}

GlobalShortcutGrabber::GlobalShortcutGrabber(ConstructionKey, XcbConnection connection,
                                             Listener listener, shell::UniqueFd wake_fd)
    : connection_(std::move(connection)),
      listener_(std::move(listener)),
      wake_fd_(std::move(wake_fd)),
      key_symbols_(xcb_key_symbols_alloc(connection_.get())) {
  // Every screen's root gets the grabs, so a shortcut holds whichever screen has the focus.
  for (auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection_.get())); screens.rem > 0;
       xcb_screen_next(&screens)) {
    roots_.push_back(screens.data->root);
  }
  // Must come before `load_keyboard_mapping`, which reads key names only when `has_xkb_` is set.
  use_xkb();
  load_keyboard_mapping();
  // Started only after the tables are filled, so the thread needs no lock to read them.
  thread_ = std::thread([this] { run(); });
}

GlobalShortcutGrabber::~GlobalShortcutGrabber() {
  // Set before the wake so the loop sees the flag after `poll` returns. The join waits through the
  // final `run_tasks`.
  is_stopping_ = true;
  wake();
  thread_.join();
  // Closing the connection releases every grab of it.
}

// Grabbing an accelerator twice returns no error and sends nothing. A refused grab leaves `grabs_`
// as it was and returns the reason. It must not be called from the listener, which runs on the
// thread this call waits for.
std::optional<std::string> GlobalShortcutGrabber::grab(const Accelerator& accelerator) {
  std::optional<std::string> error;
  run_on_event_thread([this, &accelerator, &error] {
    const auto existing = std::find_if(grabs_.begin(), grabs_.end(), [&](const Grab& grab) {
      return grab.accelerator == accelerator;
    });
    if (existing != grabs_.end()) return;
    Grab grab{accelerator, modifier_mask(accelerator.modifiers), {}, {}};
    // The grab is added to the list only after every request succeeded; `apply_grab` has already
    // undone a partial grab.
    error = apply_grab(grab);
    if (!error) grabs_.push_back(std::move(grab));
  });
  return error;
}

// The ungrab uses the key codes stored in the grab, which match what the server holds, and does
// nothing for an unknown accelerator.
void GlobalShortcutGrabber::release(const Accelerator& accelerator) {
  run_on_event_thread([this, &accelerator] {
    const auto found = std::find_if(grabs_.begin(), grabs_.end(), [&](const Grab& grab) {
      return grab.accelerator == accelerator;
    });
    if (found == grabs_.end()) return;
    remove_grab(*found);
    grabs_.erase(found);
  });
}

// `packaged` lives in this frame, and `done.get()` keeps the frame alive until the event thread
// has run it; an exception thrown by the task resurfaces here.
void GlobalShortcutGrabber::run_on_event_thread(std::function<void()> task) {
  std::packaged_task<void()> packaged(std::move(task));
  std::future<void> done = packaged.get_future();
  {
    std::lock_guard lock(tasks_mutex_);
    tasks_.emplace_back([&packaged] { packaged(); });
  }
  wake();
  done.get();
}

// With EFD_NONBLOCK, a write to a full counter fails with EAGAIN and returns.
void GlobalShortcutGrabber::wake() {
  const std::uint64_t one = 1;
  // A full counter already means a pending wake-up.
  [[maybe_unused]] const auto written = ::write(wake_fd_.get(), &one, sizeof one);
}

// Each turn runs the tasks, drains the events, flushes, and only then sleeps on the eventfd and
// the X socket. Without the flush before the sleep, requests issued by the tasks could stay in the
// buffer.
void GlobalShortcutGrabber::run() {
  xcb_connection_t* connection = connection_.get();
  const int x_fd = xcb_get_file_descriptor(connection);
  while (!is_stopping_) {
    // Tasks first: their round trips may queue events, which the loop below then reads.
    run_tasks();
    while (XcbReply<xcb_generic_event_t> event{xcb_poll_for_event(connection)}) {
      handle_event(*event);
    }
    xcb_flush(connection);
    const bool is_connected = xcb_connection_has_error(connection) == 0;
    pollfd fds[2] = {{wake_fd_.get(), POLLIN, 0}, {x_fd, POLLIN, 0}};
    // A lost connection still serves the tasks, which then fail, so no caller waits forever.
    if (::poll(fds, is_connected ? 2 : 1, -1) < 0) continue;
    // Reading zeroes the counter, so several wakes cost one read.
    if ((fds[0].revents & POLLIN) != 0) {
      std::uint64_t count = 0;
      [[maybe_unused]] const auto read_bytes = ::read(wake_fd_.get(), &count, sizeof count);
    }
  }
  // Answers tasks queued after the stop was seen, so no caller is left waiting.
  run_tasks();
}

void GlobalShortcutGrabber::run_tasks() {
  std::deque<std::function<void()>> tasks;
  {
    std::lock_guard lock(tasks_mutex_);
    // The swap keeps the lock short; tasks queued while these run wait for the next turn.
    tasks.swap(tasks_);
  }
  for (auto& task : tasks) task();
}

void GlobalShortcutGrabber::handle_event(const xcb_generic_event_t& event) {
  // Masking with 0x7f drops the bit that marks events sent by another client. Core key events
  // carry the modifier state themselves.
  switch (event.response_type & 0x7f) {
    case XCB_KEY_PRESS: {
      const auto& key = reinterpret_cast<const xcb_key_press_event_t&>(event);
      handle_key(true, key.detail, key.state);
      break;
    }
    case XCB_KEY_RELEASE: {
      const auto& key = reinterpret_cast<const xcb_key_release_event_t&>(event);
      handle_key(false, key.detail, key.state);
      break;
    }
    case XCB_MAPPING_NOTIFY: {
      // The keyboard changed: the same keys may now sit on other key codes.
      auto& mapping = const_cast<xcb_mapping_notify_event_t&>(
          reinterpret_cast<const xcb_mapping_notify_event_t&>(event));
      // A pointer button remap leaves the key grabs as they are.
      if (mapping.request == XCB_MAPPING_POINTER) break;
      // The ungrab must come before the reload. `remove_grab` needs the old key codes and the old
      // NumLock bit through `lock_variants`; in the other order, the old grabs would stay on the
      // server.
      for (Grab& grab : grabs_) remove_grab(grab);
      // The event is cast to non-const because this call takes a non-const pointer.
      xcb_refresh_keyboard_mapping(key_symbols_.get(), &mapping);
      load_keyboard_mapping();
      for (Grab& grab : grabs_) {
        grab.held_keycodes.clear();
        // A grab whose regrab fails is logged but stays listed with no server grab, so a later
        // `release` still finds it.
        if (auto error = apply_grab(grab)) {
          std::fprintf(stderr, "global shortcut %s lost after a keyboard change: %s\n",
                       shortcuts::canonical_text(grab.accelerator).c_str(), error->c_str());
        }
      }
      break;
    }
    default:
      break;
  }
}

// Example: NumLock on Mod2 (0x10) and CapsLock on, Control+V pressed, state 0x16. 0x16 & 0xff &
// ~(0x02 | 0x10) gives 0x04, which matches a Control+V grab. Only the first matching grab gets the
// press.
void GlobalShortcutGrabber::handle_key(bool is_press, xcb_keycode_t keycode, std::uint16_t state) {
  if (is_press) {
    const std::uint16_t ignored = XCB_MOD_MASK_LOCK | num_lock_mask_;
    const std::uint16_t modifiers = state & kAllModifiers & static_cast<std::uint16_t>(~ignored);
    for (Grab& grab : grabs_) {
      if (grab.modifiers != modifiers) continue;
      if (std::find(grab.keycodes.begin(), grab.keycodes.end(), keycode) == grab.keycodes.end()) {
        continue;
      }
      // An auto-repeated press of a held key adds nothing.
      const bool was_up = grab.held_keycodes.empty();
      grab.held_keycodes.insert(keycode);
      if (was_up) listener_(grab.accelerator, ShortcutState::pressed);
      return;
    }
    return;
  }
  // A release ends a press whatever modifiers changed meanwhile.
  for (Grab& grab : grabs_) {
    // A release clears the key from every grab that holds it, and fires released when that grab's
    // last key comes up.
    if (grab.held_keycodes.erase(keycode) == 0) continue;
    if (grab.held_keycodes.empty()) listener_(grab.accelerator, ShortcutState::released);
  }
}

// Finds the modifier bit or bits that NumLock keys sit on. If NumLock has no key code or the reply
// fails, `num_lock_mask_` stays 0 and `lock_variants` gives only two variants.
void GlobalShortcutGrabber::load_keyboard_mapping() {
  load_key_names();
  xcb_connection_t* connection = connection_.get();
  num_lock_mask_ = 0;
  XcbReply<xcb_keycode_t> num_lock_keycodes{
      xcb_key_symbols_get_keycode(key_symbols_.get(), XK_Num_Lock)};
  XcbReply<xcb_get_modifier_mapping_reply_t> mapping{
      xcb_get_modifier_mapping_reply(connection, xcb_get_modifier_mapping(connection), nullptr)};
  if (!num_lock_keycodes || !mapping) return;
  const xcb_keycode_t* keycodes = xcb_get_modifier_mapping_keycodes(mapping.get());
  const int per_modifier = mapping->keycodes_per_modifier;
  for (int modifier = 0; modifier < 8; ++modifier) {
    for (int i = 0; i < per_modifier; ++i) {
      const xcb_keycode_t keycode = keycodes[modifier * per_modifier + i];
      if (keycode == 0) continue;
      for (const xcb_keycode_t* num_lock = num_lock_keycodes.get(); *num_lock != XCB_NO_SYMBOL;
           ++num_lock) {
        // Row n of the map stands for bit 1 << n, so NumLock in row 4 gives 0x10.
        if (*num_lock == keycode) num_lock_mask_ |= static_cast<std::uint16_t>(1U << modifier);
      }
    }
  }
}

// Physical names win, and keysyms are tried only when no name matched. Duplicates are dropped,
// because a grab must not be sent twice for one key code.
std::vector<xcb_keycode_t> GlobalShortcutGrabber::keycodes_of(
    const shortcuts::ShortcutKey& key) const {
  std::vector<xcb_keycode_t> keycodes;
  const auto add = [&keycodes](xcb_keycode_t keycode) {
    if (std::find(keycodes.begin(), keycodes.end(), keycode) == keycodes.end()) {
      keycodes.push_back(keycode);
    }
  };
  for (const std::string& name : physical_names_of(key)) {
    if (const auto found = keycodes_by_name_.find(name); found != keycodes_by_name_.end()) {
      add(found->second);
    }
  }
  if (!keycodes.empty()) return keycodes;
  for (const xcb_keysym_t keysym : keysyms_of(key)) {
    XcbReply<xcb_keycode_t> found{xcb_key_symbols_get_keycode(key_symbols_.get(), keysym)};
    if (!found) continue;
    for (const xcb_keycode_t* keycode = found.get(); *keycode != XCB_NO_SYMBOL; ++keycode) {
      add(*keycode);
    }
  }
  return keycodes;
}

// Example: Control (0x04) with NumLock on Mod2 (0x10) gives 0x04, 0x06, 0x14 and 0x16. These are
// the same four values in the same order as in `remove_grab`, provided `num_lock_mask_` has not
// changed in between.
std::vector<std::uint16_t> GlobalShortcutGrabber::lock_variants(std::uint16_t modifiers) const {
  std::vector<std::uint16_t> variants{modifiers,
                                      static_cast<std::uint16_t>(modifiers | XCB_MOD_MASK_LOCK)};
  if (num_lock_mask_ != 0) {
    variants.push_back(modifiers | num_lock_mask_);
    variants.push_back(modifiers | num_lock_mask_ | XCB_MOD_MASK_LOCK);
  }
  return variants;
}

// Resolves the key codes again on every call. With one root, both Control keys and four lock
// variants, it sends 8 requests.
std::optional<std::string> GlobalShortcutGrabber::apply_grab(Grab& grab) {
  xcb_connection_t* connection = connection_.get();
  if (xcb_connection_has_error(connection) != 0) return "the connection to the X server is lost";

  grab.keycodes = keycodes_of(grab.accelerator.key);
  if (grab.keycodes.empty()) return "the keyboard has no such key";

  std::vector<xcb_void_cookie_t> cookies;
  for (const xcb_window_t root : roots_) {
    for (const xcb_keycode_t keycode : grab.keycodes) {
      for (const std::uint16_t modifiers : lock_variants(grab.modifiers)) {
        // Each request leaves the event's owner to this connection (owner_events 0) and keeps the
        // keyboard and pointer unfrozen (async modes).
        cookies.push_back(xcb_grab_key_checked(connection, 0, root, modifiers, keycode,
                                               XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
      }
    }
  }
  std::optional<std::string> error;
  // Checking starts only after all requests are queued, so they travel together rather than one
  // round trip at a time.
  for (const xcb_void_cookie_t cookie : cookies) {
    XcbReply<xcb_generic_error_t> failure{xcb_request_check(connection, cookie)};
    // Only the first failure is reported; the rest are still checked so their errors do not turn
    // up later as events.
    if (failure && !error) {
      error = failure->error_code == kBadAccess ? std::string("another program holds the key")
                                                : "the X server refused the key (error " +
                                                      std::to_string(failure->error_code) + ")";
    }
  }
  // All or nothing: a half-grabbed key would fire only with some lock states.
  if (error) remove_grab(grab);
  return error;
}

// Ungrabs every key code, root and lock variant that `apply_grab` would grab, using the key codes
// stored in `grab`.
void GlobalShortcutGrabber::remove_grab(const Grab& grab) {
  xcb_connection_t* connection = connection_.get();
  for (const xcb_window_t root : roots_) {
    for (const xcb_keycode_t keycode : grab.keycodes) {
      for (const std::uint16_t modifiers : lock_variants(grab.modifiers)) {
        xcb_ungrab_key(connection, keycode, root, modifiers);
      }
    }
  }
  // Ungrab requests are unchecked, so they are flushed now rather than left in the buffer until
  // the loop's next flush.
  xcb_flush(connection);
}

void GlobalShortcutGrabber::use_xkb() {
  xcb_connection_t* connection = connection_.get();
  const xcb_query_extension_reply_t* extension = xcb_get_extension_data(connection, &xcb_xkb_id);
  // Without XKB, `has_xkb_` stays false and keys are found by keysym only.
  if (extension == nullptr || extension->present == 0) return;
  XcbReply<xcb_xkb_use_extension_reply_t> use{xcb_xkb_use_extension_reply(
      connection, xcb_xkb_use_extension(connection, XCB_XKB_MAJOR_VERSION, XCB_XKB_MINOR_VERSION),
      nullptr)};
  if (!use || use->supported == 0) return;
  has_xkb_ = true;
  // Asks the server to send repeated presses without releases for a held key. The reply's
  // `supported` and `value` fields say whether it did.
  constexpr std::uint32_t kFlag = XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT;
  XcbReply<xcb_xkb_per_client_flags_reply_t> flags{xcb_xkb_per_client_flags_reply(
      connection,
      xcb_xkb_per_client_flags(connection, XCB_XKB_ID_USE_CORE_KBD, kFlag, kFlag, 0, 0, 0),
      nullptr)};
  has_detectable_auto_repeat_ =
      flags && (flags->supported & kFlag) != 0 && (flags->value & kFlag) != 0;
}

// Key names are four-byte fields that are not terminated when full, hence `strnlen`. Entry i
// belongs to key code `firstKey` + i, and `emplace` keeps the first code for a repeated name.
void GlobalShortcutGrabber::load_key_names() {
  keycodes_by_name_.clear();
  if (!has_xkb_) return;
  xcb_connection_t* connection = connection_.get();
  XcbReply<xcb_xkb_get_names_reply_t> names{xcb_xkb_get_names_reply(
      connection,
      xcb_xkb_get_names(connection, XCB_XKB_ID_USE_CORE_KBD, XCB_XKB_NAME_DETAIL_KEY_NAMES),
      nullptr)};
  if (!names) return;
  xcb_xkb_get_names_value_list_t list{};
  xcb_xkb_get_names_value_list_unpack(xcb_xkb_get_names_value_list(names.get()), names->nTypes,
                                      names->indicators, names->virtualMods, names->groupNames,
                                      names->nKeys, names->nKeyAliases, names->nRadioGroups,
                                      names->which, &list);
  if (list.keyNames == nullptr) return;
  for (int i = 0; i < names->nKeys; ++i) {
    const char* name = list.keyNames[i].name;
    const std::string text(name, ::strnlen(name, sizeof list.keyNames[i].name));
    if (!text.empty()) {
      keycodes_by_name_.emplace(text, static_cast<xcb_keycode_t>(names->firstKey + i));
    }
  }
}

}  // namespace velmora::platform::x11

namespace velmora::platform {

GlobalShortcutsOutcome make_global_shortcuts(GlobalShortcuts::Listener listener) {
  // A null display name means $DISPLAY.
  return x11::GlobalShortcutGrabber::open(nullptr, std::move(listener));
}

}  // namespace velmora::platform
