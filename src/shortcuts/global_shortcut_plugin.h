#pragma once

#include <memory>

#include "shell/plugin.h"
#include "shortcuts/global_shortcuts.h"

namespace velmora::shortcuts {

// The global-shortcut plug-in. No shortcut is registered at start and the host has no handler of
// its own: the page registers keys at run time and hears them through an event.
//
// Page operations, each with the arguments {shortcut: "<accelerator text>"}:
//   "global-shortcut:register"       answers null; rejects when the text is no accelerator, the
//                                    shortcut is already registered (or on its way), or the key
//                                    cannot be taken
//   "global-shortcut:unregister"     answers null; rejects when the shortcut is not registered
//   "global-shortcut:is_registered"  answers true or false
// There is deliberately no operation that releases every shortcut at once.
//
// The operations are answered on the main thread, which never waits for the backend: taking a
// key may take a round trip to the X server, or a dialog in which the desktop lets the user
// choose the key. "register" and "unregister" run on one thread of the plug-in's own, one after
// another, so their answers come in the order the page asked.
//
// Event kGlobalShortcutEvent, for each press and release of a registered key anywhere in the
// system: {shortcut: <the text as registered>, state: "Pressed" | "Released"}.
// Event kGlobalShortcutBindingEvent, where the desktop decides which key triggers a shortcut,
// each time it tells: {shortcut: <the text as registered>, binding: <the desktop's words for the
// key, empty while none is bound>}.
inline constexpr const char* kGlobalShortcutEvent = "global-shortcut";
inline constexpr const char* kGlobalShortcutBindingEvent = "global-shortcut-binding";

// The backend is created by `factory` at the first registration, so a program that never
// registers a key never touches the window system for it.
std::unique_ptr<shell::Plugin> make_global_shortcut_plugin(
    GlobalShortcutsFactory factory);

}  // namespace velmora::shortcuts
