#include "platform/linux/session/display_session.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

namespace velmora::platform::linux_host {
namespace {

TEST(DisplaySessionTest, TheSessionTypeDecidesAndOtherwiseAWaylandDisplay) {
  using S = DisplaySession;
  struct Case {
    std::optional<std::string_view> session_type;
    std::optional<std::string_view> wayland_display;
    DisplaySession expected;
  };
  const Case cases[] = {
      {"wayland", "wayland-0", S::kWayland},
      // A Wayland session whose variable did not reach the program.
      {"wayland", std::nullopt, S::kWayland},
      {"x11", std::nullopt, S::kX11},
      // A compositor nested in an X session does not make the session Wayland.
      {"x11", "wayland-1", S::kX11},
      {std::nullopt, "wayland-0", S::kWayland},
      {std::nullopt, "/run/user/1000/wayland-0", S::kWayland},
      {std::nullopt, "", S::kX11},
      {std::nullopt, std::nullopt, S::kX11},
      {"tty", "wayland-0", S::kWayland},
      {"tty", std::nullopt, S::kX11},
      {"unspecified", std::nullopt, S::kX11},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(display_session_from(c.session_type, c.wayland_display), c.expected)
        << c.session_type.value_or("(unset)") << " / " << c.wayland_display.value_or("(unset)");
  }
}

}  // namespace
}  // namespace velmora::platform::linux_host
