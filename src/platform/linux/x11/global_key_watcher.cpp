/*
 * Turns keyboard activity, seen through XInput 2 raw key events, into pressed and released calls
 * for a set of watched accelerators, without grabbing any key. `open` checks the server and builds
 * the watcher. Its constructor enables XKB, loads key names and modifier keys, and then starts the
 * one thread that runs `run`. That thread alone uses the connection: it drains the task queue that
 * `watch` and `unwatch` fill, reads events, tracks which keys are down and matches each
 * non-repeated press against the watches. A keyboard mapping change reloads the tables and
 * recomputes every watch's key codes.
 */
#include "platform/linux/x11/global_key_watcher.h"

#include <X11/keysym.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <xcb/xinput.h>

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

// The XKB names of the physical keys, as the page names keys by position and not by the symbol
// the layout puts there ("V" is the key right of "C" also in a Cyrillic layout). A modifier key
// stands for its left and right key.
std::vector<std::string> physical_names_of(const shortcuts::ShortcutKey& key) {
  // Indexed by `key.index` for letters, in the same order as `XK_a + key.index` in `keysyms_of`,
  // so it must keep exactly 26 entries.
  static constexpr std::string_view kLetterNames[26] = {
      "AC01", "AB05", "AB03", "AC03", "AD03", "AC04", "AC05", "AC06", "AD08",
      "AC07", "AC08", "AC09", "AB07", "AB06", "AD09", "AD10", "AD01", "AD04",
      "AC02", "AD05", "AD07", "AB04", "AD02", "AB02", "AD06", "AB01"};
  // The longest result, such as "FK12" or "AE10", is four characters plus the terminator, which
  // fits in 8 bytes.
  char number[8];
  switch (key.kind) {
    case KeyKind::letter:
      return {std::string(kLetterNames[key.index])};
    // Digit 3 gives "AE03" and digit 0 gives "AE10".
    case KeyKind::digit:
      // The row runs 1..9 then 0.
      std::snprintf(number, sizeof number, "AE%02d", key.index == 0 ? 10 : key.index);
      return {number};
    case KeyKind::function:
      // Function keys count from 1: F5 gives "FK05" here and XK_F1 + 4 = XK_F5 in `keysyms_of`.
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
  // Reached only for a kind outside the listed cases; the empty list makes `keycodes_of` fall back
  // to `keysyms_of`, which is empty too, so `watch` reports that the key is missing.
  return {};
}

// The keysyms of a key, for a server without XKB key names.
std::vector<xcb_keysym_t> keysyms_of(const shortcuts::ShortcutKey& key) {
  switch (key.kind) {
    case KeyKind::letter:
      // Index 2 gives XK_a + 2, which is XK_c.
      return {static_cast<xcb_keysym_t>(XK_a + key.index)};
    case KeyKind::digit:
      return {static_cast<xcb_keysym_t>(XK_0 + key.index)};
    case KeyKind::function:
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

// Alt is taken as Mod1 and Super as Mod4, whatever the server's modifier map says; Control+Alt
// gives 0x04 | 0x08 = 0x0c, which `handle_key` compares against the bits of the held modifier
// keys.
std::uint16_t modifier_mask(Modifier modifiers) {
  std::uint16_t mask = 0;
  if (has_modifier(modifiers, Modifier::shift)) mask |= XCB_MOD_MASK_SHIFT;
  if (has_modifier(modifiers, Modifier::control)) mask |= XCB_MOD_MASK_CONTROL;
  if (has_modifier(modifiers, Modifier::alt)) mask |= XCB_MOD_MASK_1;
  if (has_modifier(modifiers, Modifier::super)) mask |= XCB_MOD_MASK_4;
  return mask;
}

// Asks for the raw key events of every master keyboard on `root`.
bool select_raw_keys(xcb_connection_t* connection, xcb_window_t root) {
  // The mask word must follow the header directly in memory, because the request reads `mask_len`
  // 32-bit words after each header; a length of 1 covers the single word that holds both raw key
  // bits.
  struct {
    xcb_input_event_mask_t head;
    std::uint32_t mask;
  } selection{{XCB_INPUT_DEVICE_ALL_MASTER, 1},
              XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_KEY_RELEASE};
  // The checked variant lets `open` learn about a refusal now, rather than meeting it later as an
  // error event on the event thread.
  return request_succeeded(
      connection, xcb_input_xi_select_events_checked(connection, root, 1, &selection.head));
}

}  // namespace

// Everything that can fail is checked before constructing, so the constructor has no failure path;
// each early return gives a null watcher and a reason text.
shortcuts::GlobalShortcutsOutcome GlobalKeyWatcher::open(const char* display_name,
                                                         Listener listener) {
  XcbConnection connection(xcb_connect(display_name, nullptr));
  xcb_connection_t* raw = connection.get();
  if (xcb_connection_has_error(raw) != 0) {
    return {nullptr, std::string("cannot connect to the X display ") +
                         (display_name != nullptr ? display_name : "$DISPLAY")};
  }
  // Raw events reach every client since XInput 2.1, whoever has grabbed the keyboard.
  const xcb_query_extension_reply_t* extension = xcb_get_extension_data(raw, &xcb_input_id);
  // Asks for version 2.2 and reads what the server answers. The test below accepts 2.1 or newer,
  // so a server that answers 2.0 is turned away and one that answers 2.3 is kept. No query is sent
  // when the extension is absent.
  const auto version =
      extension != nullptr && extension->present != 0
          ? take_reply(xcb_input_xi_query_version_reply, raw, xcb_input_xi_query_version(raw, 2, 2))
          : nullptr;
  if (!version || version->major_version < 2 ||
      (version->major_version == 2 && version->minor_version < 1)) {
    return {nullptr, "the X server has no XInput 2.1, which global shortcuts need"};
  }
  // Only the first screen's root is selected on; XCB_INPUT_DEVICE_ALL_MASTER makes that one
  // selection cover every master keyboard.
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(raw)).data->root;
  if (!select_raw_keys(raw, root)) return {nullptr, "the X server refused to report key events"};
  // Nonblocking, so `wake` never stalls on a full counter. Close-on-exec, so child processes do
  // not inherit it.
  shell::UniqueFd wake_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake_fd.is_valid()) return {nullptr, "cannot create an eventfd"};
  // The XInput major opcode is kept so that `handle_event` can tell this extension's generic
  // events from those of other extensions.
  return {std::make_unique<GlobalKeyWatcher>(ConstructionKey{}, std::move(connection),
                                             extension->major_opcode, std::move(listener),
                                             std::move(wake_fd)),
          {}};
}

GlobalKeyWatcher::GlobalKeyWatcher(ConstructionKey, XcbConnection connection,
                                   std::uint8_t xinput_opcode, Listener listener,
                                   shell::UniqueFd wake_fd)
    : connection_(std::move(connection)),
      xinput_opcode_(xinput_opcode),
      listener_(std::move(listener)),
      wake_fd_(std::move(wake_fd)),
      key_symbols_(xcb_key_symbols_alloc(connection_.get())) {
  // Must come before `load_keyboard_mapping`, because key names are read only when `has_xkb_` is
  // set.
  use_xkb();
  load_keyboard_mapping();
  // The tables are filled before the thread starts, so `run` never sees them empty and no lock is
  // needed for them.
  thread_ = std::thread([this] { run(); });
}

GlobalKeyWatcher::~GlobalKeyWatcher() {
  // The flag is set before waking, so the loop sees it once `poll` returns. The join then waits
  // through the loop's final `run_tasks`.
  is_stopping_ = true;
  wake();
  thread_.join();
}

// Watching an accelerator that is already watched returns no error and changes nothing. It must
// not be called from the listener: the listener runs on the event thread, and this call waits for
// that thread.
std::optional<std::string> GlobalKeyWatcher::watch(const Accelerator& accelerator) {
  std::optional<std::string> error;
  run_on_event_thread([this, &accelerator, &error] {
    const auto existing = std::find_if(watches_.begin(), watches_.end(), [&](const Watch& watch) {
      return watch.accelerator == accelerator;
    });
    if (existing != watches_.end()) return;
    // A lost connection is reported before keys are resolved, so the caller gets this message
    // instead of a missing-key error from stale tables.
    if (xcb_connection_has_error(connection_.get()) != 0) {
      error = "the connection to the X server is lost";
      return;
    }
    // The modifier mask is fixed here; a mapping change recomputes only the key codes.
    Watch watch{accelerator, modifier_mask(accelerator.modifiers), {}, {}};
    watch.keycodes = keycodes_of(accelerator.key);
    if (watch.keycodes.empty()) {
      error = "the keyboard has no such key";
      return;
    }
    watches_.push_back(std::move(watch));
  });
  return error;
}

// Unknown accelerators are ignored. A watch removed while its key is held gets no released call.
void GlobalKeyWatcher::unwatch(const Accelerator& accelerator) {
  run_on_event_thread([this, &accelerator] {
    std::erase_if(watches_, [&](const Watch& watch) { return watch.accelerator == accelerator; });
  });
}

// The queued lambda holds `packaged` by reference. That reference stays valid because `done.get()`
// keeps this frame alive until the event thread has run the task. An exception thrown by the task
// is rethrown here.
void GlobalKeyWatcher::run_on_event_thread(std::function<void()> task) {
  std::packaged_task<void()> packaged(std::move(task));
  std::future<void> done = packaged.get_future();
  {
    std::lock_guard lock(tasks_mutex_);
    tasks_.emplace_back([&packaged] { packaged(); });
  }
  // The wake comes after queueing, so the loop's next `run_tasks` is sure to find the task.
  wake();
  done.get();
}

void GlobalKeyWatcher::wake() {
  // Adds 1 to the eventfd counter. With EFD_NONBLOCK, a write that would overflow fails with
  // EAGAIN instead of blocking.
  const std::uint64_t one = 1;
  // A full counter already means a pending wake-up.
  [[maybe_unused]] const auto written = ::write(wake_fd_.get(), &one, sizeof one);
}

// Each turn runs the queued tasks, handles every event already read, flushes pending requests and
// only then sleeps in `poll`. Flushing before the sleep matters: otherwise requests issued by
// tasks could sit unsent in the buffer while the loop waits for an answer that never comes.
void GlobalKeyWatcher::run() {
  xcb_connection_t* connection = connection_.get();
  const int x_fd = xcb_get_file_descriptor(connection);
  while (!is_stopping_) {
    // Tasks first: their round trips may queue events, which the loop below then reads.
    run_tasks();
    // `XcbReply` frees each event. `xcb_poll_for_event` returns null once the queue is empty or
    // the connection has broken.
    while (XcbReply<xcb_generic_event_t> event{xcb_poll_for_event(connection)}) {
      handle_event(*event);
    }
    xcb_flush(connection);
    const bool is_connected = xcb_connection_has_error(connection) == 0;
    pollfd fds[2] = {{wake_fd_.get(), POLLIN, 0}, {x_fd, POLLIN, 0}};
    // A lost connection still serves the tasks, which then fail, so no caller waits forever.
    if (::poll(fds, is_connected ? 2 : 1, -1) < 0) continue;
    // Reading resets the counter to zero so the next `poll` sleeps again; several wakes collapse
    // into a single read.
    if ((fds[0].revents & POLLIN) != 0) {
      std::uint64_t count = 0;
      [[maybe_unused]] const auto read_bytes = ::read(wake_fd_.get(), &count, sizeof count);
    }
  }
  // Serves tasks queued after the stop flag was seen, so their callers stop waiting.
  run_tasks();
}

void GlobalKeyWatcher::run_tasks() {
  std::deque<std::function<void()>> tasks;
  {
    std::lock_guard lock(tasks_mutex_);
    // Swapping under the lock keeps the lock out of the task runs. Tasks queued meanwhile wait for
    // the next turn.
    tasks.swap(tasks_);
  }
  for (auto& task : tasks) task();
}

void GlobalKeyWatcher::handle_event(const xcb_generic_event_t& event) {
  // Masking with 0x7f drops the high bit, which marks events that another client sent.
  const std::uint8_t type = event.response_type & 0x7f;
  if (type == XCB_GE_GENERIC) {
    const auto& generic = reinterpret_cast<const xcb_ge_generic_event_t&>(event);
    // Raw key events arrive as generic events, identified by the XInput opcode and then by the
    // event type.
    if (generic.extension != xinput_opcode_) return;
    if (generic.event_type != XCB_INPUT_RAW_KEY_PRESS &&
        generic.event_type != XCB_INPUT_RAW_KEY_RELEASE) {
      return;
    }
    const auto& key = reinterpret_cast<const xcb_input_raw_key_press_event_t&>(event);
    // Repeats that the server flags are dropped here, and `handle_key` also drops a press of a key
    // that is already in `held_keys_`.
    if ((key.flags & XCB_INPUT_KEY_EVENT_FLAGS_KEY_REPEAT) != 0) return;
    // `detail` is 32 bits wide in raw events, while core key codes fit in 8 bits.
    handle_key(generic.event_type == XCB_INPUT_RAW_KEY_PRESS,
               static_cast<xcb_keycode_t>(key.detail));
    return;
  }
  if (type == XCB_MAPPING_NOTIFY) {
    // The keyboard changed: the same keys may now sit on other key codes.
    auto& mapping = const_cast<xcb_mapping_notify_event_t&>(
        reinterpret_cast<const xcb_mapping_notify_event_t&>(event));
    // A pointer button remap does not move any key, so it needs no reload.
    if (mapping.request == XCB_MAPPING_POINTER) return;
    // The event is cast to non-const because this call takes a non-const pointer. The refresh must
    // come before `load_keyboard_mapping`, which looks NumLock up in `key_symbols_`.
    xcb_refresh_keyboard_mapping(key_symbols_.get(), &mapping);
    load_keyboard_mapping();
    for (Watch& watch : watches_) {
      // Held sets are cleared because their key codes may no longer belong to the watch, so a
      // shortcut held across the change gets no released call. `held_keys_` itself is kept.
      watch.held_keycodes.clear();
      watch.keycodes = keycodes_of(watch.accelerator.key);
      // The watch stays listed with no key codes and matches nothing, but a later mapping change
      // can restore it.
      if (watch.keycodes.empty()) {
        std::fprintf(stderr, "global shortcut %s lost after a keyboard change: no such key\n",
                     shortcuts::canonical_text(watch.accelerator).c_str());
      }
    }
  }
}

// Walk-through for a Control+V watch (mask 0x04): pressing Control adds its key code and matches
// nothing, because the other held keys give mask 0. Pressing V gives 0x04 from Control, so pressed
// fires. Releasing V empties the watch's held set, so released fires. Releasing Control then
// changes nothing.
void GlobalKeyWatcher::handle_key(bool is_press, xcb_keycode_t keycode) {
  if (is_press) {
    // A key already down (an auto-repeat the server marked otherwise) adds nothing.
    if (!held_keys_.insert(keycode).second) return;
    // Leaving the pressed key out lets a shortcut that is itself a modifier key, such as plain
    // Control, match with mask 0 instead of with its own bit.
    const std::uint16_t modifiers = held_modifiers_except(keycode);
    for (Watch& watch : watches_) {
      if (watch.modifiers != modifiers) continue;
      if (std::find(watch.keycodes.begin(), watch.keycodes.end(), keycode) ==
          watch.keycodes.end()) {
        continue;
      }
      // When both keys of one watch are used, such as left and right Shift, only the first press
      // fires. The released call waits until both keys are up.
      const bool was_up = watch.held_keycodes.empty();
      watch.held_keycodes.insert(keycode);
      if (was_up) listener_(watch.accelerator, shortcuts::ShortcutState::pressed);
    }
    return;
  }
  // A key that was never recorded as down makes this erase do nothing.
  held_keys_.erase(keycode);
  // A release ends a press whatever modifiers changed meanwhile.
  for (Watch& watch : watches_) {
    if (watch.held_keycodes.erase(keycode) == 0) continue;
    if (watch.held_keycodes.empty())
      listener_(watch.accelerator, shortcuts::ShortcutState::released);
  }
}

// ORs the bits of every held key other than `keycode`; keys that are not in the map add nothing.
std::uint16_t GlobalKeyWatcher::held_modifiers_except(xcb_keycode_t keycode) const {
  std::uint16_t modifiers = 0;
  for (const xcb_keycode_t held : held_keys_) {
    if (held == keycode) continue;
    if (const auto found = modifiers_by_keycode_.find(held); found != modifiers_by_keycode_.end()) {
      modifiers |= found->second;
    }
  }
  return modifiers;
}

// Rebuilds `modifiers_by_keycode_` from the core modifier map, which has eight rows (Shift, Lock,
// Control, Mod1 to Mod5) of `keycodes_per_modifier` entries each. If the reply fails, the map
// stays empty and every press is seen with no modifiers.
void GlobalKeyWatcher::load_keyboard_mapping() {
  load_key_names();
  xcb_connection_t* connection = connection_.get();
  modifiers_by_keycode_.clear();
  XcbReply<xcb_get_modifier_mapping_reply_t> mapping{
      xcb_get_modifier_mapping_reply(connection, xcb_get_modifier_mapping(connection), nullptr)};
  if (!mapping) return;
  XcbReply<xcb_keycode_t> num_lock_keycodes{
      xcb_key_symbols_get_keycode(key_symbols_.get(), XK_Num_Lock)};
  const auto is_num_lock = [&](xcb_keycode_t keycode) {
    if (!num_lock_keycodes) return false;
    // The list from `xcb_key_symbols_get_keycode` ends with XCB_NO_SYMBOL.
    for (const xcb_keycode_t* key = num_lock_keycodes.get(); *key != XCB_NO_SYMBOL; ++key) {
      if (*key == keycode) return true;
    }
    return false;
  };
  const xcb_keycode_t* keycodes = xcb_get_modifier_mapping_keycodes(mapping.get());
  const int per_modifier = mapping->keycodes_per_modifier;
  for (int modifier = 0; modifier < 8; ++modifier) {
    // Row n stands for bit 1 << n, so row 2 gives Control's 0x04 and row 3 gives Mod1's 0x08.
    const auto bit = static_cast<std::uint16_t>(1U << modifier);
    // The lock keys toggle a state rather than modify the key pressed with them.
    if (bit == XCB_MOD_MASK_LOCK) continue;
    for (int i = 0; i < per_modifier; ++i) {
      const xcb_keycode_t keycode = keycodes[modifier * per_modifier + i];
      // Zero marks an unused slot. NumLock keys are skipped whichever ModN row holds them.
      if (keycode == 0 || is_num_lock(keycode)) continue;
      // The OR keeps every bit of a key that sits in several rows.
      modifiers_by_keycode_[keycode] |= bit;
    }
  }
}

// Physical names win. Keysyms are tried only when no name matched, for instance on a server
// without XKB. Duplicates are dropped, because two names or two keysyms can lead to the same key
// code.
std::vector<xcb_keycode_t> GlobalKeyWatcher::keycodes_of(const shortcuts::ShortcutKey& key) const {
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

void GlobalKeyWatcher::use_xkb() {
  xcb_connection_t* connection = connection_.get();
  const xcb_query_extension_reply_t* extension = xcb_get_extension_data(connection, &xcb_xkb_id);
  // With the extension missing or the version refused, `has_xkb_` stays false and keys are found
  // by keysym only.
  if (extension == nullptr || extension->present == 0) return;
  XcbReply<xcb_xkb_use_extension_reply_t> use{xcb_xkb_use_extension_reply(
      connection, xcb_xkb_use_extension(connection, XCB_XKB_MAJOR_VERSION, XCB_XKB_MINOR_VERSION),
      nullptr)};
  has_xkb_ = use && use->supported != 0;
}

// Key names are four-byte fields that are not terminated when full, hence `strnlen`; "LCTL" fills
// all four bytes. Entry i belongs to key code `firstKey` + i. When two codes share a name,
// `emplace` keeps the first one.
void GlobalKeyWatcher::load_key_names() {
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
