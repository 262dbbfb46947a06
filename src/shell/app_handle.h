#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "context/app_context.h"
#include "shell/shared_states.h"
#include "shell/tray.h"
#include "shell/webview.h"

namespace velmora::runtime {
class Runtime;
}

namespace velmora::shell {

// A window of the application as the host's handlers see it. Every call runs on the main
// thread. Operations answer false when the window system refused them; callers that ignore
// failures may drop the answer.
class WindowHandle {
 public:
  virtual ~WindowHandle() = default;

  virtual std::string_view label() const = 0;
  virtual bool show() = 0;
  virtual bool unminimize() = 0;
  virtual bool set_focus() = 0;
  virtual bool hide() = 0;
  virtual bool minimize() = 0;
  virtual bool toggle_maximize() = 0;
  virtual bool set_fullscreen(bool is_fullscreen) = 0;
  virtual bool start_dragging() = 0;
  virtual bool is_maximized() const = 0;
  virtual bool is_minimized() const = 0;
  virtual bool is_visible() const = 0;
  // Asks the window to close, as the window manager's close button does: listeners get a
  // close-requested event and may prevent it.
  virtual void request_close() = 0;
};

enum class WindowEventKind { close_requested, resized, moved, focus_changed, destroyed };

// One event of a window, delivered to the window-event listeners on the main thread.
class WindowEvent {
 public:
  explicit WindowEvent(WindowEventKind kind) : kind_(kind) {}
  WindowEventKind kind() const { return kind_; }
  // Only meaningful for close_requested: the window stays open.
  void prevent_close() { is_close_prevented_ = true; }
  bool is_close_prevented() const { return is_close_prevented_; }

 private:
  WindowEventKind kind_;
  bool is_close_prevented_ = false;
};

class AppHandle;

// Called on the main thread for every event of every window.
using WindowEventListener =
    std::function<void(AppHandle& app, WindowHandle& window, WindowEvent& event)>;

// The running application as handlers, plug-ins and commands reach it.
class AppHandle {
 public:
  virtual ~AppHandle() = default;

  virtual const AppContext& context() const = 0;
  virtual const SharedStates& states() const = 0;
  // Main thread only. Null when no window has that label.
  virtual WindowHandle* webview_window(std::string_view label) = 0;
  // Ends the process with the exit code once the event loop regains control. Main thread only.
  virtual void exit(int code) = 0;
  // Ends the process as exit(0) does, then starts the program's executable again in its place
  // once this process has ended (an update has replaced its files): the new process takes over
  // what the plug-ins hand it (the single-instance lock) and opens its window where this one
  // was. Main thread only.
  virtual void restart() = 0;
  // Sends a named event with a JSON payload to every web view. Safe from any thread.
  virtual void emit(std::string_view event, const nlohmann::json& payload) = 0;
  // Runs `task` on the main thread, soon. Safe from any thread.
  virtual void run_on_main_thread(std::function<void()> task) = 0;
  // The asynchronous runtime that command tasks run on; it outlives every task. Any thread.
  virtual runtime::Runtime& runtime() = 0;

  // Puts an icon with its menu into the desktop's tray; it stays for the life of the process.
  // An error text when the icon cannot be built. Main thread only.
  virtual std::optional<std::string> add_tray_icon(TrayIconOptions /*options*/) {
    return "this shell has no tray";
  }
  // Whether the desktop shows tray icons now; a tray host may come and go while the program
  // runs. Main thread only.
  virtual bool is_tray_available() { return false; }
  // Runs `task` with the web view of the window `label` on the main thread. False when the
  // window has no web view. Main thread only.
  virtual bool with_webview(std::string_view /*label*/, std::function<void(WebView&)> /*task*/) {
    return false;
  }
};

}  // namespace velmora::shell
