#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app_handle.h"
#include "shell/responder.h"

namespace velmora::shell {

// An operation of the shell that the page may call by name ("window:minimize"), subject to the
// capability table. Runs on the main thread; answers through the responder exactly once.
using PageOperation =
    std::function<void(AppHandle& app, const nlohmann::json& args, const Responder& responder)>;

// What a plug-in may do while the application is built.
class PluginHost {
 public:
  virtual ~PluginHost() = default;

  virtual AppHandle& app() = 0;
  // A script run in every page of the window before the page's own scripts.
  virtual void add_init_script(std::string script) = 0;
  virtual void add_page_operation(std::string name, PageOperation operation) = 0;
  // Called on the main thread for every event of every window, after the builder's listeners.
  virtual void add_window_event_listener(WindowEventListener listener) = 0;
};

// What the plug-ins hand to the process that takes this one's place at a restart.
struct Succession {
  std::vector<std::string> environment;  // "NAME=value" entries added to its environment
  std::vector<int> descriptors;          // open descriptors it inherits, at the same numbers
};

// A unit of the shell started in registration order when the application is built, before any
// window exists. `start` runs on the main thread and may end the process (the single instance).
class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string_view name() const = 0;
  // An error text stops the build.
  virtual std::optional<std::string> start(PluginHost& host) = 0;
  // Called on the main thread when the program is about to restart in place: what the plug-in
  // hands to the new process. The plug-in is destroyed afterwards, as at any exit.
  virtual void hand_over(Succession& /*succession*/) {}
};

}  // namespace velmora::shell
