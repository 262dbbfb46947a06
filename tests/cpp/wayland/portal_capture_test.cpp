// Screen capture in a Wayland session through the share's own capture handler: the desktop's
// output from the real portal and wlroots backend of the test session, and streams the test
// produces behind a stand-in portal, which show what the real desktop does not do on demand
// (a still picture, a size change, an unreadable format, a stream or a session that ends).
#include "platform/linux/portal/portal_capture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "share/capture/start_capture.h"
#include "share/frame_channel.h"
#include "support/pipewire_test_producer.h"
#include "support/private_session_bus.h"
#include "support/session_tools.h"
#include "unit/share/nv12_colour.h"

namespace velmora::platform::portal {
namespace {

using namespace std::chrono_literals;
using share::FrameReceiver;
using share::Nv12Frame;
using Status = FrameReceiver::Status;

constexpr std::uint32_t kOutputColour = 0xd23c28;  // the recipe's sway.conf

bool is_solid(const Nv12Frame& frame, std::uint32_t rgb) {
  for (std::uint32_t y = 0; y < frame.height; y += 13) {
    for (std::uint32_t x = 0; x < frame.width; x += 13) {
      if (!testing::is_near(testing::ycbcr_at(frame.data.data(), frame.width, frame.height, x, y),
                            testing::expected_ycbcr(rgb), 2)) {
        return false;
      }
    }
  }
  return true;
}

// A capture started as a share starts one, with its queue's receiving end and its stop flag.
struct RunningCapture {
  FrameReceiver frames;
  std::shared_ptr<share::ShareStopFlag> stop = std::make_shared<share::ShareStopFlag>();
  std::optional<std::string> error;

  // The first queued frame that passes `check`; `poke` runs whenever 100 ms pass without one.
  std::optional<Nv12Frame> wait_for(
      const std::function<bool(const Nv12Frame&)>& check, const std::function<void()>& poke = [] {},
      std::chrono::milliseconds limit = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      auto received =
          frames.receive_until(std::min(deadline, std::chrono::steady_clock::now() + 100ms));
      if (received.status == Status::kClosed) return std::nullopt;
      if (received.status == Status::kTimedOut) poke();
      if (received.status == Status::kFrame && check(*received.frame)) return received.frame;
    }
    return std::nullopt;
  }
  bool wait_until_closed(std::chrono::milliseconds limit = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (frames.receive_until(deadline).status == Status::kClosed) return true;
    }
    return false;
  }
};

RunningCapture start(const std::string& source, std::uint32_t fps = 30,
                     PortalCaptureBackend::Timeouts timeouts = {}) {
  RunningCapture capture;
  auto [sender, receiver] = share::FrameChannel::create();
  capture.frames = std::move(receiver);
  PortalCaptureBackend backend(timeouts);
  capture.error =
      share::start_capture(backend, source, fps, share::CaptureBorder::kWithoutBorder,
                           share::VideoSize{1920, 1080}, std::move(sender), capture.stop);
  return capture;
}

// Paints the output's background again. The wlroots backend sends a cast's first picture only once
// something on the output changed since its previous cast ended.
void repaint_output() {
  testing::command_output("swaymsg output HEADLESS-1 bg '#d23c28' solid_color");
}

TEST(PortalCaptureTest, TheDesktopsOutputReachesTheQueueInItsColourAndSize) {
  auto capture = start("screen:0");
  ASSERT_EQ(capture.error, std::nullopt);
  const auto frame = capture.wait_for([](const Nv12Frame& f) { return is_solid(f, kOutputColour); },
                                      repaint_output);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->width, 1280u);
  EXPECT_EQ(frame->height, 720u);
  // A raised flag ends it even while the output stands still.
  capture.stop->raise();
  EXPECT_TRUE(capture.wait_until_closed());
}

// A stand-in portal on a bus of the test's own that shares a stream the test produces.
class ProducedStreamTest : public ::testing::Test {
 protected:
  // A producer of `options` and a stand-in portal that shares it, on a bus of the test's own;
  // whatever an earlier call made goes first.
  void begin(testing::PipeWireTestProducer::Options options = {}) {
    portal_.reset();
    bus_.reset();
    producer_.reset();
    std::string error;
    producer_ = testing::PipeWireTestProducer::start(options, error);
    ASSERT_TRUE(producer_) << error;
    const std::uint32_t node = producer_->node_id();
    ASSERT_NE(node, 0u);
    bus_ = testing::PrivateSessionBus::start(error);
    ASSERT_TRUE(bus_) << error;
    portal_ = std::make_unique<testing::ChildProcess>(std::vector<std::string>{
        "/usr/bin/python3", testing::wayland_test_folder() + "/fake_screencast_portal.py", "stream",
        std::to_string(node)});
    ASSERT_TRUE(testing::wait_for_bus_name("org.freedesktop.portal.Desktop"));
  }

  void TearDown() override {
    portal_.reset();
    bus_.reset();
    producer_.reset();
  }

  void show(std::uint32_t rgb) {
    producer_->show({static_cast<std::uint8_t>(rgb >> 16), static_cast<std::uint8_t>(rgb >> 8),
                     static_cast<std::uint8_t>(rgb)});
  }

  // Shows `rgb` until a frame of it is queued: a picture sent before the stream was linked is
  // lost.
  std::optional<Nv12Frame> shows(RunningCapture& capture, std::uint32_t rgb) {
    show(rgb);
    return capture.wait_for([&](const Nv12Frame& frame) { return is_solid(frame, rgb); },
                            [&] { show(rgb); });
  }

  std::unique_ptr<testing::PipeWireTestProducer> producer_;
  std::unique_ptr<testing::PrivateSessionBus> bus_;
  std::unique_ptr<testing::ChildProcess> portal_;
};

TEST_F(ProducedStreamTest,
       AChangeThatCameTooSoonIsDeliveredWhenItIsDueThoughThePictureThenStandsStill) {
  begin();
  // Two frames a second: a change within half a second of the last frame taken is too soon.
  auto capture = start("screen:0", 2);
  ASSERT_EQ(capture.error, std::nullopt);
  ASSERT_TRUE(shows(capture, 0xff0000));
  // Green right after the red frame was taken, and nothing after: this producer never sends a
  // picture again by itself.
  show(0x00ff00);
  ASSERT_TRUE(capture.wait_for([](const Nv12Frame& f) { return is_solid(f, 0x00ff00); }));
}

TEST_F(ProducedStreamTest, RedFirstPicturesAreQueuedInTheirOwnColours) {
  begin({SPA_VIDEO_FORMAT_RGBx, 320, 240});
  auto capture = start("screen:0");
  ASSERT_EQ(capture.error, std::nullopt);
  EXPECT_TRUE(shows(capture, 0x1e5ac8));
  EXPECT_TRUE(shows(capture, 0xd23c28));
}

TEST_F(ProducedStreamTest, AStreamThatChangesSizeGoesOnAtItsNewSize) {
  begin();
  auto capture = start("screen:0");
  ASSERT_EQ(capture.error, std::nullopt);
  auto frame = shows(capture, 0x28a046);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->width, 320u);
  producer_->resize(641, 361);
  frame = capture.wait_for([&](const Nv12Frame& f) { return f.width == 640 && f.height == 360; },
                           [&] { show(0x28a046); });
  ASSERT_TRUE(frame);
  EXPECT_TRUE(is_solid(*frame, 0x28a046));
}

TEST_F(ProducedStreamTest, TheStreamEndingOrTheDesktopClosingTheSessionEndsTheCaptureOnce) {
  struct Case {
    const char* what;
    std::function<void()> end;
  };
  const Case cases[] = {
      {"the stream ends", [this] { producer_.reset(); }},
      {"the session is closed",
       [] {
         testing::command_output(
             "busctl --user call org.freedesktop.portal.Desktop /org/freedesktop/portal/desktop "
             "org.example.FakeScreenCast CloseSessions");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    begin();
    auto capture = start("screen:0");
    ASSERT_EQ(capture.error, std::nullopt);
    ASSERT_TRUE(shows(capture, 0x123456));
    c.end();
    // As a closed window on X11: the flag is raised for the whole share, the queue closes.
    EXPECT_TRUE(capture.wait_until_closed());
    EXPECT_TRUE(capture.stop->is_raised());
  }
}

TEST_F(ProducedStreamTest, AStreamInAnotherPixelFormatIsRefusedAtTheStartWithItsText) {
  begin({SPA_VIDEO_FORMAT_YUY2, 320, 240});
  PortalCaptureBackend::Timeouts timeouts;
  timeouts.format = 2s;
  auto capture = start("screen:0", 30, timeouts);
  EXPECT_EQ(capture.error,
            "поток PipeWire не дал картинки в формате, который программа читает (BGRx, BGRA, RGBx, "
            "RGBA)");
  // The sending end was let go: the queue is closed.
  EXPECT_TRUE(capture.wait_until_closed(1s));
}

TEST(PortalCaptureBackendTest, TheCheckBeforeAShareAsksThePortalWithoutShowingTheChooser) {
  PortalCaptureBackend backend;
  // The wlroots desktop of the test session shares outputs only.
  EXPECT_EQ(share::check_capture(backend, "screen:0", 30), std::nullopt);
  EXPECT_EQ(share::check_capture(backend, "window:0", 30),
            "рабочий стол не даёт показывать отдельные окна");
  std::string error;
  {
    auto bus = testing::PrivateSessionBus::start(error);
    ASSERT_TRUE(bus) << error;
    EXPECT_EQ(share::check_capture(backend, "screen:0", 30),
              "рабочий стол не предлагает портал демонстрации экрана "
              "(org.freedesktop.portal.ScreenCast)");
  }
  {
    // A desktop whose chooser would be dismissed: the check shows nothing, so it passes.
    auto bus = testing::PrivateSessionBus::start(error);
    ASSERT_TRUE(bus) << error;
    testing::ChildProcess portal({"/usr/bin/python3",
                                  testing::wayland_test_folder() + "/fake_screencast_portal.py",
                                  "cancel"});
    ASSERT_TRUE(testing::wait_for_bus_name("org.freedesktop.portal.Desktop"));
    EXPECT_EQ(share::check_capture(backend, "window:0", 30), std::nullopt);
    const std::string selected = testing::command_output(
        "busctl --user call org.freedesktop.portal.Desktop /org/freedesktop/portal/desktop "
        "org.example.FakeScreenCast Selected");
    EXPECT_EQ(selected, "a{sv} 0\n");
  }
}

TEST(PortalCaptureBackendTest, TheUserCancellingTheChooserGivesItsTextAndLetsGoOfTheQueue) {
  std::string error;
  auto bus = testing::PrivateSessionBus::start(error);
  ASSERT_TRUE(bus) << error;
  testing::ChildProcess portal({"/usr/bin/python3",
                                testing::wayland_test_folder() + "/fake_screencast_portal.py",
                                "cancel"});
  ASSERT_TRUE(testing::wait_for_bus_name("org.freedesktop.portal.Desktop"));
  auto capture = start("window:0");
  EXPECT_EQ(capture.error, "выбор отменён в окне рабочего стола");
  EXPECT_TRUE(capture.wait_until_closed(1s));
}

}  // namespace
}  // namespace velmora::platform::portal
