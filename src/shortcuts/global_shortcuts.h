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
// it goes down and once when it comes up (a held key's auto-repeat is not reported). Watching
// takes nothing away: the key still reaches the window that has the focus.
class GlobalShortcuts {
 public:
  // Called on the backend's own thread, never on the caller's; must not call back into the
  // backend. A shortcut unwatched while its key is held reports no release.
  using Listener = std::function<void(const Accelerator&, ShortcutState)>;

  virtual ~GlobalShortcuts() = default;
  // Starts reporting the key. An error text when the keyboard has no such key or the window
  // system is gone. Waits for the backend's thread; any thread.
  virtual std::optional<std::string> watch(const Accelerator& accelerator) = 0;
  // Stops reporting the key; a key not watched is ignored. Any thread.
  virtual void unwatch(const Accelerator& accelerator) = 0;
};

struct GlobalShortcutsOutcome {
  std::unique_ptr<GlobalShortcuts> backend;  // null on failure
  std::string error;
};

using GlobalShortcutsFactory = std::function<GlobalShortcutsOutcome(GlobalShortcuts::Listener)>;

}  // namespace velmora::shortcuts
