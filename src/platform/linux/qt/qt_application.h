#pragma once

#include <QApplication>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <array>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bridge/page_call_router.h"
#include "platform/application.h"
#include "platform/linux/qt/asset_scheme_handler.h"
#include "platform/linux/qt/desktop_notifications.h"
#include "platform/linux/qt/ipc_channel.h"
#include "platform/linux/qt/main_window.h"
#include "platform/linux/qt/renderer_recovery.h"
#include "platform/linux/qt/tray_host_watch.h"
#include "platform/linux/qt/tray_icon.h"
#include "platform/linux/qt/webview_settings.h"
#include "runtime/runtime.h"
#include "shell/plugin.h"

class QWebChannel;

namespace velmora::platform::linux_qt {

// The application on Qt: one QApplication, one persistent web profile, one window.
// Everything here runs on the main thread unless a method says otherwise.
class QtApplication final : public Application, public shell::AppHandle, public shell::PluginHost {
 public:
  QtApplication(shell::AppConfig config, AppContext context, std::string program_name);
  ~QtApplication() override;

  std::optional<std::string> start_plugins();
  [[noreturn]] void run() override;

  // shell::AppHandle
  const AppContext& context() const override { return context_; }
  const shell::SharedStates& states() const override { return *config_.states; }
  shell::WindowHandle* webview_window(std::string_view label) override;
  void exit(int code) override;
  void restart() override;
  void emit(std::string_view event, const nlohmann::json& payload) override;
  void run_on_main_thread(std::function<void()> task) override;
  runtime::Runtime& runtime() override { return *runtime_; }
  std::optional<std::string> add_tray_icon(shell::TrayIconOptions options) override;
  bool is_tray_available() override;
  bool with_webview(std::string_view label, std::function<void(shell::WebView&)> task) override;

  // shell::PluginHost
  AppHandle& app() override { return *this; }
  void add_init_script(std::string script) override;
  void add_page_operation(std::string name, shell::PageOperation operation) override;
  void add_window_event_listener(shell::WindowEventListener listener) override;

 private:
  void create_main_window();
  void on_window_event(shell::WindowHandle& window, shell::WindowEvent& event);
  void release_web_engine();
  void install_ipc();
  void install_notification_presenter();
  // Hands this instance's place on to the same program, started once this process has ended.
  void start_successor();

  shell::AppConfig config_;
  AppContext context_;
  // The command line Qt sees: the program's name only, so that Qt's own options (-platform,
  // -qwindowgeometry …) cannot change a start. Lives as long as the QApplication.
  std::string program_name_;
  int qt_argc_ = 1;
  std::array<char*, 2> qt_argv_{};
  // This program's executable as it was at start: an update replaces the file at this path.
  std::string executable_path_;
  bool is_restarting_ = false;
  std::unique_ptr<QApplication> qt_app_;
  // Started before any plug-in; stopped once the event loop has ended.
  std::unique_ptr<runtime::Runtime> runtime_;
  std::vector<std::string> init_scripts_;
  std::map<std::string, shell::PageOperation, std::less<>> page_operations_;
  // Declared in the order of creation; released in reverse, page before its profile.
  std::unique_ptr<QWebEngineProfile> profile_;
  // Holds the page's shown notifications, so it goes before the profile.
  std::unique_ptr<DesktopNotifications> notifications_;
  std::unique_ptr<AssetSchemeHandler> scheme_handler_;
  std::unique_ptr<QWebEnginePage> page_;
  std::unique_ptr<QWebChannel> web_channel_;
  std::unique_ptr<IpcChannel> ipc_channel_;
  std::unique_ptr<bridge::PageCallRouter> router_;
  std::unique_ptr<MainWindow> window_;
  std::unique_ptr<RendererRecovery> renderer_recovery_;
  // Refers to the window, so it goes first.
  std::unique_ptr<WebViewSettings> webview_settings_;
  // Qt objects of the tray must go before the QApplication.
  std::vector<std::unique_ptr<TrayIcon>> tray_icons_;
  std::unique_ptr<TrayHostWatch> tray_host_watch_;
};

}  // namespace velmora::platform::linux_qt
