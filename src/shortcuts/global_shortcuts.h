#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "shortcuts/accelerator.h"

namespace velmora::shortcuts {

enum class ShortcutState { pressed, released };

// The global-shortcut plug-in's port to the desktop, implemented under platform/linux/.
// System-wide keyboard shortcuts: a watched key is reported however the focus lies, once when
// it goes down and once when it comes up (a held key's auto-repeat is not reported). On X11
// watching takes nothing away: the key still reaches the window that has the focus. Where the
// desktop binds the shortcut (its portal in a Wayland session), the desktop may keep the key for
// itself and may bind another key than the one proposed.
class GlobalShortcuts {
 public:
  // Called on the backend's own thread, never on the caller's; must not call back into the
  // backend. A shortcut unwatched while its key is held reports no release.
  using Listener = std::function<void(const Accelerator&, ShortcutState)>;
  // The key the desktop has bound to a watched shortcut, in the desktop's own words ("Ctrl+F13";
  // empty while it has bound none). Told where the desktop, not this program, decides which key
  // triggers a shortcut, each time it decides; on the backend's own thread, like Listener.
  using BindingListener = std::function<void(const Accelerator&, const std::string& binding)>;

  virtual ~GlobalShortcuts() = default;
  // Starts reporting the key. An error text when the keyboard has no such key, the window
  // system is gone, or the desktop would not bind it. Waits for the backend's thread, and where
  // the desktop lets the user choose the key, for the user's answer: any thread but one that
  // must stay responsive.
  virtual std::optional<std::string> watch(const Accelerator& accelerator) = 0;
  // Stops reporting the key; a key not watched is ignored. Any thread.
  virtual void unwatch(const Accelerator& accelerator) = 0;
};

struct GlobalShortcutsOutcome {
  std::unique_ptr<GlobalShortcuts> backend;  // null on failure
  std::string error;
};

using GlobalShortcutsFactory = std::function<GlobalShortcutsOutcome(
    GlobalShortcuts::Listener, GlobalShortcuts::BindingListener)>;

}  // namespace velmora::shortcuts
