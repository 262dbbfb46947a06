#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "shortcuts/accelerator.h"

namespace velmora::platform {

enum class ShortcutState { pressed, released };

// System-wide keyboard shortcuts: a grabbed key is reported however the focus lies, once when
// it goes down and once when it comes up (a held key's auto-repeat is not reported).
class GlobalShortcuts {
 public:
  // Called on the backend's own thread, never on the caller's; must not call back into the
  // backend. A shortcut released while its key is held reports no release.
  using Listener = std::function<void(const shortcuts::Accelerator&, ShortcutState)>;

  virtual ~GlobalShortcuts() = default;
  // Takes the key for this program. An error text when the window system has no such key or
  // another program holds it. Blocks for a round trip to the window system; any thread.
  virtual std::optional<std::string> grab(const shortcuts::Accelerator& accelerator) = 0;
  // Gives the key back; a key that was not grabbed is ignored. Any thread.
  virtual void release(const shortcuts::Accelerator& accelerator) = 0;
};

struct GlobalShortcutsOutcome {
  std::unique_ptr<GlobalShortcuts> backend;  // null on failure
  std::string error;
};

using GlobalShortcutsFactory = std::function<GlobalShortcutsOutcome(GlobalShortcuts::Listener)>;

// The desktop's backend, on the display the program runs on.
GlobalShortcutsOutcome make_global_shortcuts(GlobalShortcuts::Listener listener);

}  // namespace velmora::platform
