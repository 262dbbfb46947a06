#include "app/window_handlers.h"

namespace velmora::app {

std::optional<std::string> setup_app(shell::AppHandle& /*app*/) {
  return std::nullopt;
}

void on_window_event(shell::WindowHandle& window, shell::WindowEvent& event) {
  if (event.kind() != shell::WindowEventKind::close_requested) return;
  event.prevent_close();
  window.hide();
}

void show_main_window(shell::AppHandle& app) {
  shell::WindowHandle* window = app.webview_window("main");
  if (window == nullptr) return;
  window->show();
  window->unminimize();
  window->set_focus();
}

void on_second_instance(shell::AppHandle& app, const std::vector<std::string>& /*args*/,
                        const std::string& /*working_dir*/) {
  show_main_window(app);
}

}  // namespace velmora::app
