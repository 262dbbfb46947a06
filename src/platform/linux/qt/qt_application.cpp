#include "platform/linux/qt/qt_application.h"

#include <unistd.h>

#include <QImage>
#include <QQuickWindow>
#include <QRect>
#include <QWebChannel>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "bridge/shell_operations.h"
#include "platform/linux/activation_token.h"
#include "platform/linux/engine_switches.h"
#include "platform/linux/qt/app_page.h"
#include "platform/linux/qt/ipc_bootstrap_script.h"
#include "platform/linux/qt/qt_translations.h"
#include "platform/linux/qt/renderer_recovery.h"
#include "platform/linux/qt/restart_hand_over.h"
#include "platform/linux/qt/termination_signals.h"
#include "platform/linux/qt/user_data_folder.h"
#include "platform/linux/successor_process.h"
#include "platform/linux/web_engine_sandbox.h"
#include "platform/system_tray.h"
#include "shell/app_operations.h"
#include "shell/fatal.h"

extern char** environ;

namespace velmora::platform::linux_qt {
namespace {

QString to_qstring(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

QtApplication::QtApplication(shell::AppConfig config, AppContext context, std::string program_name)
    : config_(std::move(config)),
      context_(std::move(context)),
      program_name_(std::move(program_name)) {
  qt_argv_ = {program_name_.data(), nullptr};
  std::error_code error;
  executable_path_ = std::filesystem::read_symlink("/proc/self/exe", error).string();
  using linux_host::engine_switches;
  if (engine_switches(std::getenv(linux_host::kEngineSwitchesVariable)).is_gpu_disabled) {
    // The engine then composes every frame in memory; Qt's OpenGL scene graph would only copy it
    // into a texture and draw that, which without a GPU Mesa's software rasteriser does for each
    // frame on threads of its own (about 600 ms of processor time for the first screen). Qt's
    // software renderer puts the frame into the window directly.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
  } else {
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  }
  qt_app_ = std::make_unique<QApplication>(qt_argc_, qt_argv_.data());
  QApplication::setApplicationName(to_qstring(context_.app.product_name));
  QApplication::setApplicationVersion(to_qstring(context_.app.version));
  QApplication::setOrganizationDomain(to_qstring(context_.app.identifier));
  install_qt_translations(qt_app_.get());
  // Closing the window hides it; only an explicit exit ends the program.
  QApplication::setQuitOnLastWindowClosed(false);
  quit_on_termination_signals(qt_app_.get());
  runtime_ = std::make_unique<runtime::Runtime>();
}

QtApplication::~QtApplication() {
  runtime_->shutdown();
  release_web_engine();
}

std::optional<std::string> QtApplication::start_plugins() {
  // The shell's own operations come first; the registered plug-ins follow in their order.
  bridge::add_shell_operations(*this);
  for (const auto& plugin : config_.plugins) {
    if (auto error = plugin->start(*this)) {
      return std::string(plugin->name()) + ": " + *error;
    }
  }
  return std::nullopt;
}

void QtApplication::run() {
  create_main_window();
  if (config_.setup_hook) {
    if (auto error = config_.setup_hook(*this)) shell::fatal("Failed to setup app: " + *error);
  }
  // Qt itself puts the icon into a tray that comes later or replaces the one it was in; the page
  // only needs to know what a close will do.
  tray_host_watch_ = std::make_unique<TrayHostWatch>(
      [this](bool is_available) { emit(shell::kTrayAvailableEvent, is_available); });
  const int code = QApplication::exec();
  // Work that may wait without end (a download from a server that never answers) is not waited
  // for: the process ends around it, so quitting never hangs.
  runtime_->stop_workers();
  // While the plug-ins still hold what they hand on: the single-instance lock passes to the
  // successor without ever being free.
  if (is_restarting_) start_successor();
  // The plug-ins' own threads (the key watcher) end before Qt goes away.
  config_.plugins.clear();
  tray_host_watch_.reset();
  tray_icons_.clear();
  release_web_engine();  // flushes the page's storage
  qt_app_.reset();
  std::fflush(nullptr);
  // No static destructors: threads of the blocking pool may still be running.
  std::_Exit(code);
}

void QtApplication::create_main_window() {
  const WindowConfig& window = context_.window;
  const QString data_folder = user_data_folder(to_qstring(context_.app.identifier));

  // A named profile keeps the page's local storage between runs.
  profile_ = std::make_unique<QWebEngineProfile>(QStringLiteral("velmora"));
  profile_->setPersistentStoragePath(data_folder + QStringLiteral("/web"));
  profile_->setCachePath(data_folder + QStringLiteral("/cache"));
  profile_->setPersistentCookiesPolicy(window.is_incognito
                                           ? QWebEngineProfile::NoPersistentCookies
                                           : QWebEngineProfile::AllowPersistentCookies);
  install_notification_presenter();
  scheme_handler_ = std::make_unique<AssetSchemeHandler>(*context_.assets, nullptr);
  profile_->installUrlSchemeHandler(kAppScheme, scheme_handler_.get());

  page_ = std::make_unique<AppPage>(profile_.get(), to_qstring(context_.app.product_name));
  // A ringtone for an incoming call must sound even before the user has touched the window.
  page_->settings()->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, false);
  // The page is local content of our own scheme; what it reads of the machine comes through the
  // host's commands, never through file: addresses.
  page_->settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
  install_ipc();
  for (const auto& source : init_scripts_) {
    QWebEngineScript script;
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    script.setSourceCode(QString::fromStdString(source));
    page_->scripts().insert(script);
  }

  window_ = std::make_unique<MainWindow>(
      window, page_.get(), [this](shell::WindowHandle& handle, shell::WindowEvent& event) {
        on_window_event(handle, event);
      });
  // After an update the window opens where the one it replaces stood, as far as the screens
  // allow.
  const auto placement = handed_window_on_screens({window.min_width, window.min_height});
  if (placement) {
    const linux_host::WindowRect& frame = placement->normal_geometry;
    window_->setGeometry(frame.x, frame.y, frame.width, frame.height);
  }
  const QUrl start_url(QString::fromLatin1(kAppOrigin) + "/" + to_qstring(window.content_path));
  renderer_recovery_ = std::make_unique<RendererRecovery>(*page_, start_url);
  page_->load(start_url);
  if (window.is_visible) {
    window_->show();
    if (placement && placement->is_maximized) window_->showMaximized();
    if (window.takes_focus) {
      // The desktop that started the program lets its window take the focus with this token.
      const linux_host::LentActivationToken lent(linux_host::start_activation_token());
      window_->set_focus();
    }
  }
}

void QtApplication::start_successor() {
  shell::Succession succession;
  for (const auto& plugin : config_.plugins) plugin->hand_over(succession);
  if (window_) {
    const bool is_maximized = window_->isMaximized();
    const QRect frame = is_maximized ? window_->normalGeometry() : window_->geometry();
    succession.environment.push_back(window_placement_entry(
        {{frame.x(), frame.y(), frame.width(), frame.height()}, is_maximized}));
  }
  linux_host::Successor successor;
  successor.executable = executable_path_;
  successor.arguments = {program_name_};
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    successor.environment.emplace_back(*entry);
  }
  successor.environment.insert(successor.environment.end(), succession.environment.begin(),
                               succession.environment.end());
  successor.descriptors = succession.descriptors;
  const std::string error = executable_path_.empty()
                                ? std::string("the program's own path is unknown")
                                : linux_host::start_successor_after_exit(successor);
  if (!error.empty()) {
    std::fprintf(stderr, "velmora: the updated program cannot be started: %s\n", error.c_str());
  }
}

void QtApplication::install_notification_presenter() {
  QImage icon;
  if (const auto& window_icon = context_.default_window_icon) {
    icon = QImage(window_icon->rgba.data(), static_cast<int>(window_icon->width),
                  static_cast<int>(window_icon->height), QImage::Format_RGBA8888)
               .scaled(64, 64, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  }
  // A click on a notification brings the window back, as the tray's "show" does.
  auto reveal_window = [this] {
    if (!window_) return;
    window_->show();
    window_->unminimize();
    window_->set_focus();
  };
  notifications_ = std::make_unique<DesktopNotifications>(
      to_qstring(context_.app.product_name), to_qstring(context_.app.identifier), std::move(icon),
      std::move(reveal_window));
  profile_->setNotificationPresenter([this](std::unique_ptr<QWebEngineNotification> notification) {
    if (notifications_) notifications_->present(std::move(notification));
  });
}

void QtApplication::install_ipc() {
  router_ = std::make_unique<bridge::PageCallRouter>(
      *this, config_.command_handler, [this](std::string_view name) -> const shell::PageOperation* {
        const auto it = page_operations_.find(name);
        return it == page_operations_.end() ? nullptr : &it->second;
      });
  ipc_channel_ = std::make_unique<IpcChannel>(
      *page_, context_.window.label, *this,
      [this](bridge::PageCall call) { router_->route(std::move(call)); });
  web_channel_ = std::make_unique<QWebChannel>();
  web_channel_->registerObject(QStringLiteral("vlm_ipc"), ipc_channel_.get());
  page_->setWebChannel(web_channel_.get(), QWebEngineScript::MainWorld);

  // Before the plug-ins' scripts, so that they may use the IPC object too.
  QWebEngineScript script;
  script.setName(QStringLiteral("vlm-ipc"));
  script.setInjectionPoint(QWebEngineScript::DocumentCreation);
  script.setWorldId(QWebEngineScript::MainWorld);
  script.setRunsOnSubFrames(false);
  script.setSourceCode(ipc_bootstrap_script());
  page_->scripts().insert(script);
}

void QtApplication::on_window_event(shell::WindowHandle& window, shell::WindowEvent& event) {
  for (const auto& listener : config_.window_event_listeners) listener(*this, window, event);
}

void QtApplication::release_web_engine() {
  webview_settings_.reset();
  window_.reset();
  renderer_recovery_.reset();
  page_.reset();
  web_channel_.reset();
  ipc_channel_.reset();
  router_.reset();
  notifications_.reset();
  profile_.reset();
  scheme_handler_.reset();
}

shell::WindowHandle* QtApplication::webview_window(std::string_view label) {
  if (window_ && window_->label() == label) return window_.get();
  return nullptr;
}

void QtApplication::exit(int code) {
  QApplication::exit(code);
}

void QtApplication::restart() {
  is_restarting_ = true;
  QApplication::exit(0);
}

void QtApplication::emit(std::string_view event, const nlohmann::json& payload) {
  // The payload becomes text on the calling thread; the main thread only hands it on.
  std::string payload_json = payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  run_on_main_thread([this, name = std::string(event), payload_json = std::move(payload_json)] {
    if (ipc_channel_) ipc_channel_->deliver_event(name, payload_json);
  });
}

void QtApplication::run_on_main_thread(std::function<void()> task) {
  QMetaObject::invokeMethod(qt_app_.get(), std::move(task), Qt::QueuedConnection);
}

std::optional<std::string> QtApplication::add_tray_icon(shell::TrayIconOptions options) {
  auto created = TrayIcon::create(std::move(options), *this);
  if (auto* error = std::get_if<std::string>(&created)) return *error;
  tray_icons_.push_back(std::move(std::get<std::unique_ptr<TrayIcon>>(created)));
  return std::nullopt;
}

bool QtApplication::is_tray_available() {
  return platform::is_system_tray_available();
}

bool QtApplication::with_webview(std::string_view label,
                                 std::function<void(shell::WebView&)> task) {
  if (!window_ || window_->label() != label) return false;
  if (!webview_settings_) webview_settings_ = std::make_unique<WebViewSettings>(*window_);
  task(*webview_settings_);
  return true;
}

void QtApplication::add_init_script(std::string script) {
  init_scripts_.push_back(std::move(script));
}

void QtApplication::add_page_operation(std::string name, shell::PageOperation operation) {
  page_operations_.insert_or_assign(std::move(name), std::move(operation));
}

void QtApplication::add_window_event_listener(shell::WindowEventListener listener) {
  config_.window_event_listeners.push_back(std::move(listener));
}

}  // namespace velmora::platform::linux_qt

namespace velmora::platform {

void prepare_platform() {
  if (const auto problem = linux_host::web_engine_start_problem(
          ::geteuid(), std::getenv("QTWEBENGINE_DISABLE_SANDBOX"),
          std::getenv("QTWEBENGINE_CHROMIUM_FLAGS"))) {
    std::fprintf(stderr, "%s\n", problem->c_str());
    std::exit(1);
  }
  linux_qt::take_hand_over_from_environment();
  linux_host::take_start_activation_token();
  linux_host::prepare_engine_switches();
  linux_qt::register_app_scheme();
}

BuildOutcome build_application(shell::AppConfig config, AppContext context,
                               std::string program_name) {
  auto app = std::make_unique<linux_qt::QtApplication>(std::move(config), std::move(context),
                                                       std::move(program_name));
  if (auto error = app->start_plugins()) return {nullptr, *error};
  return {std::move(app), {}};
}

}  // namespace velmora::platform
