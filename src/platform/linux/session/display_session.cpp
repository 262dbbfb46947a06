/*
 * Works out whether the session is Wayland or X11. current_display_session reads two environment
 * variables and passes them to display_session_from, which makes the whole decision and can also
 * be called with any values.
 */
#include "platform/linux/session/display_session.h"

#include <cstdlib>

namespace velmora::platform::linux_host {
namespace {

std::optional<std::string_view> environment_value(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string_view(value);
}

}  // namespace

DisplaySession display_session_from(std::optional<std::string_view> session_type,
                                    std::optional<std::string_view> wayland_display) {
  // An unset value compares unequal to both words and falls through. For example, "tty" with
  // WAYLAND_DISPLAY "wayland-0" gives kWayland, while both unset gives kX11.
  if (session_type == "wayland") return DisplaySession::kWayland;
  if (session_type == "x11") return DisplaySession::kX11;
  return wayland_display && !wayland_display->empty() ? DisplaySession::kWayland
                                                      : DisplaySession::kX11;
}

DisplaySession current_display_session() {
  return display_session_from(environment_value("XDG_SESSION_TYPE"),
                              environment_value("WAYLAND_DISPLAY"));
}

}  // namespace velmora::platform::linux_host
