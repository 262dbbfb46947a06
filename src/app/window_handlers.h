#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app_handle.h"

namespace velmora::app {

// The setup hook: runs once on the main thread when the event loop starts. Puts the tray icon
// with its menu in place and configures the main window's web view.
std::optional<std::string> setup_app(shell::AppHandle& app);

// Switches the browser's own features off on the main window's web view and answers the page's
// permission requests. Every refusal of the engine is ignored. Main thread.
void configure_main_webview(shell::WebView& webview);

// The page is the program's own: every permission request is allowed at once, without a prompt.
// Main thread.
shell::PermissionState grant_permission_request(const shell::PermissionRequest& request);

// Every event of every window, on the main thread. A close request hides the window to the tray;
// on a desktop without a tray it ends the program with exit code 0, as the tray's "quit" would.
void on_window_event(shell::AppHandle& app, shell::WindowHandle& window, shell::WindowEvent& event);

// Show, unminimise and focus the window "main", each failure ignored.
void show_main_window(shell::AppHandle& app);

// The tray menu's items, on the main thread: "show" brings the window back, "quit" ends the
// program with exit code 0.
void on_tray_menu_event(shell::AppHandle& app, std::string_view item_id);

// Mouse events on the tray icon, on the main thread: the left button's release shows the window.
void on_tray_icon_event(shell::AppHandle& app, const shell::TrayIconEvent& event);

// A second start of the program: its arguments are ignored, the window comes back.
void on_second_instance(shell::AppHandle& app, const std::vector<std::string>& args,
                        const std::string& working_dir);

}  // namespace velmora::app
