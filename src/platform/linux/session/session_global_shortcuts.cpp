// The global shortcuts of the session the program runs in.
#include "platform/global_shortcuts.h"
#include "platform/linux/portal/portal_global_shortcuts.h"
#include "platform/linux/session/display_session.h"
#include "platform/linux/x11/global_key_watcher.h"

namespace velmora::platform {
namespace {

// What the desktop shows the user beside the program's shortcut: push-to-talk is its only one.
constexpr char kShortcutDescription[] = "Вельмора: рация (push-to-talk)";

}  // namespace

shortcuts::GlobalShortcutsOutcome make_global_shortcuts(
    shortcuts::GlobalShortcuts::Listener listener,
    shortcuts::GlobalShortcuts::BindingListener binding_listener) {
  // In a Wayland session an X program hears keys only while an X window has the focus: that is
  // no global shortcut, so there the desktop's portal is the only way.
  if (linux_host::current_display_session() == linux_host::DisplaySession::kWayland) {
    return portal::PortalGlobalShortcuts::open(std::move(listener), std::move(binding_listener),
                                               kShortcutDescription);
  }
  return x11::GlobalKeyWatcher::open(nullptr, std::move(listener));
}

}  // namespace velmora::platform
