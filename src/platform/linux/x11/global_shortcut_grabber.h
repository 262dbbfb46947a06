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

#include "platform/global_shortcuts.h"
#include "platform/linux/x11/xcb_handles.h"
#include "shell/unique_fd.h"

namespace velmora::platform::x11 {

// Global shortcuts as passive key grabs on the root windows of an X display.
//
// Threads: the grabber owns a connection of its own and one thread that alone touches it. That
// thread reads the key events and calls the listener; `grab` and `release` may be called from
// any other thread and run on it too (the caller waits for the answer).
//
// Keys are found by their place on the keyboard (XKB key names, as the page names keys by
// position), else by their symbol. Each key is grabbed with and without NumLock and CapsLock, so
// the lock keys do not hide it. Detectable auto-repeat (XKB) is asked for, so that a held key
// gives one press and one release; repeated presses of a held key are dropped as well.
class GlobalShortcutGrabber final : public GlobalShortcuts {
  struct ConstructionKey {
    explicit ConstructionKey() = default;
  };

 public:
  // Connects to `display_name` (null for $DISPLAY).
  static GlobalShortcutsOutcome open(const char* display_name, Listener listener);
  // Through `open` only.
  GlobalShortcutGrabber(ConstructionKey, XcbConnection connection, Listener listener,
                        shell::UniqueFd wake_fd);
  ~GlobalShortcutGrabber() override;

  std::optional<std::string> grab(const shortcuts::Accelerator& accelerator) override;
  void release(const shortcuts::Accelerator& accelerator) override;

  // Whether the X server agreed to report a held key without releases in between.
  bool has_detectable_auto_repeat() const { return has_detectable_auto_repeat_; }

 private:
  // One registered shortcut as grabbed now (key codes change with the keyboard mapping).
  struct Grab {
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
  void handle_key(bool is_press, xcb_keycode_t keycode, std::uint16_t state);
  void load_keyboard_mapping();
  std::vector<std::uint16_t> lock_variants(std::uint16_t modifiers) const;
  std::optional<std::string> apply_grab(Grab& grab);
  void remove_grab(const Grab& grab);
  std::vector<xcb_keycode_t> keycodes_of(const shortcuts::ShortcutKey& key) const;
  void use_xkb();
  void load_key_names();

  XcbConnection connection_;
  Listener listener_;
  shell::UniqueFd wake_fd_;
  KeySymbols key_symbols_;
  std::vector<xcb_window_t> roots_;
  std::uint16_t num_lock_mask_ = 0;
  bool has_xkb_ = false;
  bool has_detectable_auto_repeat_ = false;
  std::map<std::string, xcb_keycode_t> keycodes_by_name_;
  std::vector<Grab> grabs_;

  std::mutex tasks_mutex_;
  std::deque<std::function<void()>> tasks_;
  std::atomic<bool> is_stopping_{false};
  // Started last, joined first.
  std::thread thread_;
};

}  // namespace velmora::platform::x11
