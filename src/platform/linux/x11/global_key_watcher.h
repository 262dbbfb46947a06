#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/linux/x11/xcb_handles.h"
#include "shell/unique_fd.h"
#include "shortcuts/global_shortcuts.h"

namespace velmora::platform::x11 {

// Global shortcuts heard through XInput 2 raw key events on the root window: every press and
// release of the keyboard reaches this program whichever window has the focus, and still reaches
// that window too. Nothing is grabbed, so a push-to-talk key types as usual everywhere.
//
// Threads: the watcher owns a connection of its own and one thread that alone touches it. That
// thread reads the key events and calls the listener; `watch` and `unwatch` may be called from
// any other thread and run on it too (the caller waits for the answer).
//
// Keys are found by their place on the keyboard (XKB key names, as the page names keys by
// position), else by their symbol. Raw events carry no modifier state, so the watcher follows
// which keys are down and takes the modifiers from the keys that map to them; NumLock and
// CapsLock never hide a shortcut. A held key's auto-repeat adds no press.
class GlobalKeyWatcher final : public shortcuts::GlobalShortcuts {
  struct ConstructionKey {
    explicit ConstructionKey() = default;
  };

 public:
  // Connects to `display_name` (null for $DISPLAY). Fails when the server has no XInput 2.
  static shortcuts::GlobalShortcutsOutcome open(const char* display_name, Listener listener);
  // Through `open` only.
  GlobalKeyWatcher(ConstructionKey, XcbConnection connection, std::uint8_t xinput_opcode,
                   Listener listener, shell::UniqueFd wake_fd);
  ~GlobalKeyWatcher() override;

  std::optional<std::string> watch(const shortcuts::Accelerator& accelerator) override;
  void unwatch(const shortcuts::Accelerator& accelerator) override;

 private:
  // One watched shortcut (key codes change with the keyboard mapping).
  struct Watch {
    shortcuts::Accelerator accelerator;
    std::uint16_t modifiers = 0;
    std::vector<xcb_keycode_t> keycodes;
    std::set<xcb_keycode_t> held_keycodes;
  };

  // Runs `task` on the event thread and waits for it.
  void run_on_event_thread(std::function<void()> task);
  void wake();

  // Event thread only, from here on.
  void run();
  void run_tasks();
  void handle_event(const xcb_generic_event_t& event);
  void handle_key(bool is_press, xcb_keycode_t keycode);
  // The modifiers of the keys down now, but for `keycode`.
  std::uint16_t held_modifiers_except(xcb_keycode_t keycode) const;
  void load_keyboard_mapping();
  std::vector<xcb_keycode_t> keycodes_of(const shortcuts::ShortcutKey& key) const;
  void use_xkb();
  void load_key_names();

  XcbConnection connection_;
  std::uint8_t xinput_opcode_;
  Listener listener_;
  shell::UniqueFd wake_fd_;
  KeySymbols key_symbols_;
  bool has_xkb_ = false;
  std::map<std::string, xcb_keycode_t> keycodes_by_name_;
  // Modifier bits of each key code that carries one, NumLock and CapsLock left out.
  std::map<xcb_keycode_t, std::uint16_t> modifiers_by_keycode_;
  // Every key down now, as the raw events told.
  std::set<xcb_keycode_t> held_keys_;
  std::vector<Watch> watches_;

  std::mutex tasks_mutex_;
  std::deque<std::function<void()>> tasks_;
  std::atomic<bool> is_stopping_{false};
  // Started last, joined first.
  std::thread thread_;
};

}  // namespace velmora::platform::x11
