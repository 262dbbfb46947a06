// Whose process a window belongs to, read from a private X server.
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/linux/x11/window_process_id.h"
#include "support/private_x_display.h"
#include "support/test_windows.h"

namespace velmora {
namespace {

// A window answers the process it announces; one that announces none (or 0) answers the process
// behind its client connection, which here is this test's own.
TEST(WindowProcessIdTest, AnswersTheAnnouncedProcessOrTheClientsOrNothing) {
  std::string error;
  const auto display = testing::PrivateXDisplay::start({.with_window_manager = false}, error);
  ASSERT_NE(display, nullptr) << error;
  testing::TestWindows windows(display->name());
  testing::TestWindows::Recipe with_pid;
  with_pid.pid = 4242;
  const auto announced = windows.create(with_pid);
  const auto silent = windows.create({});
  testing::TestWindows::Recipe zero_pid;
  zero_pid.pid = 0;
  const auto zero = windows.create(zero_pid);
  const char* name = display->name().c_str();

  EXPECT_EQ(platform::x11::window_process_id(announced, name), 4242U);
  const auto own = static_cast<std::uint32_t>(::getpid());
  EXPECT_EQ(platform::x11::window_process_id(silent, name), own);
  EXPECT_EQ(platform::x11::window_process_id(zero, name), own);
  // A window that never existed, window 0 and a display that cannot be reached.
  EXPECT_EQ(platform::x11::window_process_id(0x7FFFFFF0, name), std::nullopt);
  EXPECT_EQ(platform::x11::window_process_id(0, name), std::nullopt);
  EXPECT_EQ(platform::x11::window_process_id(announced, ":54321"), std::nullopt);
}

}  // namespace
}  // namespace velmora
