/*
 * Registers the page's operations on the configured window, plus a listener that turns that
 * window's resizes into an event for every web view. window_action wraps a boolean window call
 * into a page operation. It rejects when the window is missing or the call returns false, and
 * otherwise resolves with null. set_fullscreen checks its argument first and then builds and runs
 * such a wrapper on each call.
 */
#include "shell/window_operations.h"

#include <string>

#include "shell/page_arguments.h"

namespace velmora::shell {
namespace {

using WindowAction = std::function<bool(WindowHandle&)>;

// The window is looked up on every call because webview_window answers null once no window has
// that label.
WindowHandle* own_window(AppHandle& app) {
  return app.webview_window(app.context().window.label);
}

// An operation that does something to the window and answers null.
PageOperation window_action(std::string name, WindowAction action) {
  return [name = std::move(name), action = std::move(action)](AppHandle& app, const nlohmann::json&,
                                                              const Responder& responder) {
    WindowHandle* window = own_window(app);
    if (window == nullptr) {
      responder.reject("window not found");
    } else if (!action(*window)) {
      // The name is captured when the operation is created, so the refusal says which call failed.
      responder.reject(name + " was refused by the window system");
    } else {
      responder.resolve(nullptr);
    }
  };
}

}  // namespace

void add_window_operations(PluginHost& host) {
  host.add_page_operation("window:is_maximized",
                          [](AppHandle& app, const nlohmann::json&, const Responder& responder) {
                            WindowHandle* window = own_window(app);
                            if (window == nullptr) {
                              responder.reject("window not found");
                              return;
                            }
                            responder.resolve(window->is_maximized());
                          });
  host.add_page_operation("window:minimize", window_action("window:minimize", [](WindowHandle& w) {
                            return w.minimize();
                          }));
  host.add_page_operation(
      "window:toggle_maximize",
      window_action("window:toggle_maximize", [](WindowHandle& w) { return w.toggle_maximize(); }));
  host.add_page_operation("window:close", window_action("window:close", [](WindowHandle& w) {
                            // request_close reports no failure, so this resolves null even if a
                            // listener then keeps the window open.
                            w.request_close();
                            return true;
                          }));
  host.add_page_operation(
      "window:start_dragging",
      window_action("window:start_dragging", [](WindowHandle& w) { return w.start_dragging(); }));
  host.add_page_operation("window:set_fullscreen", [](AppHandle& app, const nlohmann::json& args,
                                                      const Responder& responder) {
    // A non-object args, a missing key or a non-boolean value all reject without touching the
    // window.
    const auto is_fullscreen = bool_argument(args, "fullscreen");
    if (!is_fullscreen) {
      responder.reject(
          invalid_argument_text("window:set_fullscreen", "fullscreen", "true or false"));
      return;
    }
    // The wrapper is built and called at once with the same app, args and responder, so the call
    // is answered exactly once.
    window_action("window:set_fullscreen", [value = *is_fullscreen](WindowHandle& w) {
      return w.set_fullscreen(value);
    })(app, args, responder);
  });

  // The label is copied here once; the listener compares each event's window against it.
  const std::string label = host.app().context().window.label;
  host.add_window_event_listener([label](AppHandle& app, WindowHandle& window, WindowEvent& event) {
    if (event.kind() == WindowEventKind::resized && window.label() == label) {
      app.emit(kWindowResizedEvent, nullptr);
    }
  });
}

}  // namespace velmora::shell
