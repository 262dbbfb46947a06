#include "app/window_handlers.h"

#include "shell/fatal.h"

namespace velmora::app {

std::optional<std::string> setup_app(shell::AppHandle& app) {
  shell::TrayIconOptions tray;
  tray.id = "main";
  tray.menu.items = {{"show", "Открыть Вельмору"}, {"quit", "Выйти"}};
  const auto& icon = app.context().default_window_icon;
  if (!icon) shell::fatal("icon");
  tray.icon = *icon;
  tray.tooltip = "Вельмора";
  tray.shows_menu_on_left_click = false;
  tray.on_menu_event = on_tray_menu_event;
  tray.on_icon_event = on_tray_icon_event;
  if (auto error = app.add_tray_icon(std::move(tray))) return error;

  if (app.webview_window("main") != nullptr) {
    // A web view that cannot be configured still shows the program; start-up goes on.
    app.with_webview("main", configure_main_webview);
  }
  return std::nullopt;
}

void configure_main_webview(shell::WebView& webview) {
  using shell::WebViewSetting;
  // Each setting is independent: one the engine refuses leaves the others in force.
  for (const WebViewSetting setting :
       {WebViewSetting::default_context_menus, WebViewSetting::zoom_control,
        WebViewSetting::status_bar, WebViewSetting::browser_accelerator_keys,
        WebViewSetting::general_autofill, WebViewSetting::password_autosave,
        WebViewSetting::pinch_zoom, WebViewSetting::swipe_navigation}) {
    webview.set_setting(setting, false);
  }
  webview.set_permission_handler(grant_permission_request);
}

shell::PermissionState grant_permission_request(const shell::PermissionRequest& /*request*/) {
  return shell::PermissionState::allow;
}

void on_window_event(shell::AppHandle& app, shell::WindowHandle& window,
                     shell::WindowEvent& event) {
  if (event.kind() != shell::WindowEventKind::close_requested) return;
  event.prevent_close();
  // Asked at every close, as a tray host may have come or gone since the last one. Without a tray
  // nothing could bring a hidden window back, and a desktop may ignore minimising: the close then
  // ends the program as the tray's "quit" does.
  if (app.is_tray_available()) {
    window.hide();
  } else {
    app.exit(0);
  }
}

void show_main_window(shell::AppHandle& app) {
  shell::WindowHandle* window = app.webview_window("main");
  if (window == nullptr) return;
  window->show();
  window->unminimize();
  window->set_focus();
}

void on_tray_menu_event(shell::AppHandle& app, std::string_view item_id) {
  if (item_id == "show") {
    show_main_window(app);
  } else if (item_id == "quit") {
    app.exit(0);
  }
}

void on_tray_icon_event(shell::AppHandle& app, const shell::TrayIconEvent& event) {
  if (event.kind == shell::TrayIconEventKind::click &&
      event.button == shell::TrayMouseButton::left &&
      event.button_state == shell::TrayButtonState::up) {
    show_main_window(app);
  }
}

void on_second_instance(shell::AppHandle& app, const std::vector<std::string>& /*args*/,
                        const std::string& /*working_dir*/) {
  show_main_window(app);
}

}  // namespace velmora::app
