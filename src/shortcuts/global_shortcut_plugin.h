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
//                                    shortcut is already registered, or the key cannot be taken
//   "global-shortcut:unregister"     answers null; rejects when the shortcut is not registered
//   "global-shortcut:is_registered"  answers true or false
// There is deliberately no operation that releases every shortcut at once.
//
// "register" and "unregister" run on the main thread and wait there for the backend's thread to
// take or give back the key: one round trip to the window system (the X server here). The first
// registration also connects to the display and reads its keyboard mapping. The wait is bounded
// by the server's answer; keeping it on the main thread keeps the registry's answers in the order
// the page asked.
//
// Event kGlobalShortcutEvent, for each press and release of a registered key anywhere in the
// system: {shortcut: <the text as registered>, state: "Pressed" | "Released"}.
inline constexpr const char* kGlobalShortcutEvent = "global-shortcut";

// The backend is created by `factory` at the first registration, so a program that never
// registers a key never touches the window system for it.
std::unique_ptr<shell::Plugin> make_global_shortcut_plugin(
    GlobalShortcutsFactory factory);

}  // namespace velmora::shortcuts
