#pragma once

#include <optional>
#include <string>
#include <vector>

#include "shell/app_handle.h"

namespace velmora::app {

// The setup hook: runs once on the main thread when the event loop starts.
std::optional<std::string> setup_app(shell::AppHandle& app);

// Every event of every window, on the main thread. A close request never ends the program: the
// window is hidden instead.
void on_window_event(shell::WindowHandle& window, shell::WindowEvent& event);

// Show, unminimise and focus the window "main", each failure ignored.
void show_main_window(shell::AppHandle& app);

// A second start of the program: its arguments are ignored, the window comes back.
void on_second_instance(shell::AppHandle& app, const std::vector<std::string>& args,
                        const std::string& working_dir);

}  // namespace velmora::app
