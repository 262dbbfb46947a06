#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/app_handle.h"
#include "shell/command_call.h"
#include "shell/plugin.h"
#include "shell/shared_states.h"

namespace velmora::shell {

// Called once on the main thread when the event loop starts, after the configured window
// exists. An error text is fatal.
using SetupHook = std::function<std::optional<std::string>(AppHandle& app)>;

// Everything the builder recorded, handed to the platform's application.
struct AppConfig {
  std::vector<std::unique_ptr<Plugin>> plugins;
  std::shared_ptr<SharedStates> states = std::make_shared<SharedStates>();
  CommandHandler command_handler;
  SetupHook setup_hook;
  std::vector<WindowEventListener> window_event_listeners;
};

// Records the application's assembly. Nothing is created or shown until the application is
// built and run.
class Builder {
 public:
  Builder& plugin(std::unique_ptr<Plugin> plugin) {
    config_.plugins.push_back(std::move(plugin));
    return *this;
  }
  // A type registered twice is fatal.
  template <class T>
  Builder& manage(std::shared_ptr<T> state) {
    config_.states->manage(std::move(state));
    return *this;
  }
  Builder& invoke_handler(CommandHandler handler) {
    config_.command_handler = std::move(handler);
    return *this;
  }
  Builder& setup(SetupHook hook) {
    config_.setup_hook = std::move(hook);
    return *this;
  }
  Builder& on_window_event(WindowEventListener listener) {
    config_.window_event_listeners.push_back(std::move(listener));
    return *this;
  }

  AppConfig take() && { return std::move(config_); }

 private:
  AppConfig config_;
};

}  // namespace velmora::shell
