#pragma once

#include <functional>
#include <string>

namespace velmora::shell {

// Browser features of a window's web view that the application may switch off.
enum class WebViewSetting {
  default_context_menus,
  zoom_control,
  status_bar,
  browser_accelerator_keys,
  general_autofill,
  password_autosave,
  pinch_zoom,
  swipe_navigation,
};

enum class PermissionKind {
  microphone,
  camera,
  microphone_and_camera,
  screen_capture,
  screen_and_sound_capture,
  notifications,
  geolocation,
  pointer_lock,
  clipboard_read,
  file_read_write,
  other,
};

enum class PermissionState { allow, deny };

// What the page asked for and from which origin.
struct PermissionRequest {
  PermissionKind kind = PermissionKind::other;
  std::string origin;
};

// Answers a permission request of the page; runs on the main thread.
using PermissionHandler = std::function<PermissionState(const PermissionRequest& request)>;

// The platform's web view of one window, as the application configures it. Main thread only.
// Each call answers false when the engine refused it; callers that ignore failures drop it.
class WebView {
 public:
  virtual ~WebView() = default;

  // Switching off a feature the engine does not have succeeds: it is off already.
  virtual bool set_setting(WebViewSetting setting, bool is_enabled) = 0;
  // Replaces the answer to the page's permission requests for the life of the web view.
  virtual bool set_permission_handler(PermissionHandler handler) = 0;
};

}  // namespace velmora::shell
