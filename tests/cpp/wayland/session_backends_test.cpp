// Which capture, source listing and window lookup the program takes in each session, asked as
// the share commands ask: in the Wayland test session, on buses with other portals, and as an
// X11 session.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

#include "platform/capture.h"
#include "platform/capture_sources.h"
#include "platform/window_process.h"
#include "support/private_session_bus.h"
#include "support/session_tools.h"

namespace velmora::platform {
namespace {

// Sets XDG_SESSION_TYPE for the life of the object.
class SessionType {
 public:
  explicit SessionType(const char* type) {
    if (const char* earlier = std::getenv("XDG_SESSION_TYPE")) earlier_ = earlier;
    ::setenv("XDG_SESSION_TYPE", type, 1);
  }
  ~SessionType() {
    if (earlier_) {
      ::setenv("XDG_SESSION_TYPE", earlier_->c_str(), 1);
    } else {
      ::unsetenv("XDG_SESSION_TYPE");
    }
  }
  SessionType(const SessionType&) = delete;
  SessionType& operator=(const SessionType&) = delete;

 private:
  std::optional<std::string> earlier_;
};

std::optional<std::pair<bool, bool>> offer() {
  const auto offered = desktop_chooser_offer();
  if (!offered) return std::nullopt;
  return std::pair{offered->has_monitors, offered->has_windows};
}

TEST(SessionBackendsTest, AWaylandSessionListsTheDesktopsKindsAndCapturesThroughThePortal) {
  const SessionType wayland("wayland");
  // The wlroots desktop offers outputs only.
  EXPECT_EQ(offer(), std::pair(true, false));
  // The desktop's chooser is never shown twice for one start.
  EXPECT_FALSE(open_capture_backend()->offers_border_choice());
  // The portal does not say whose window is shared: no program is looked up.
  EXPECT_EQ(window_process_id(0x200001), std::nullopt);

  std::string error;
  {
    // A desktop whose chooser offers windows too.
    auto bus = testing::PrivateSessionBus::start(error);
    ASSERT_TRUE(bus) << error;
    testing::ChildProcess portal({"/usr/bin/python3",
                                  testing::wayland_test_folder() + "/fake_screencast_portal.py",
                                  "cancel"});
    ASSERT_TRUE(testing::wait_for_bus_name("org.freedesktop.portal.Desktop"));
    EXPECT_EQ(offer(), std::pair(true, true));
  }
  {
    // No portal at all: the screen is still offered, and starting it says why it cannot be.
    auto bus = testing::PrivateSessionBus::start(error);
    ASSERT_TRUE(bus) << error;
    EXPECT_EQ(offer(), std::pair(true, false));
  }
}

TEST(SessionBackendsTest, AnX11SessionListsItsScreensAndWindowsItself) {
  const SessionType x11("x11");
  EXPECT_EQ(offer(), std::nullopt);
  EXPECT_TRUE(open_capture_backend()->offers_border_choice());
}

}  // namespace
}  // namespace velmora::platform
