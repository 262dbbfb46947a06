// The ScreenCast portal conversation: against the real portal service and wlroots backend of
// the Wayland test session, whose picture is then read from PipeWire, and against stand-in
// portals that refuse, cancel, stay silent or are missing.
#include "platform/linux/portal/screen_cast_session.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "platform/linux/pipewire/pipewire_stream_reader.h"
#include "support/glib_pump.h"
#include "support/private_session_bus.h"
#include "support/session_tools.h"

namespace velmora::platform::portal {
namespace {

using pipewire::PipeWireStreamReader;
using testing::pump_until;

// Connects to the session bus through PortalBus. A failed connection is recorded as a non-fatal
// test failure with its detail and returns null, so every caller follows it with ASSERT_TRUE(bus)
// to stop the test there.
std::unique_ptr<PortalBus> connect_bus() {
  auto connected = PortalBus::connect();
  if (auto* failure = std::get_if<PortalFailure>(&connected)) {
    ADD_FAILURE() << failure->detail;
    return nullptr;
  }
  return std::get<std::unique_ptr<PortalBus>>(std::move(connected));
}

// Stream events that only record each reason the stream ended, in order. Pictures are ignored
// because the test polls reader->picture() instead.
struct Ended : PipeWireStreamReader::Events {
  void on_picture() override {}
  void on_ended(const std::string& why) override { endings.push_back(why); }
  std::vector<std::string> endings;
};

TEST(ScreenCastSessionTest, TheDesktopsOutputIsSharedAndItsPictureReadFromPipeWire) {
  auto bus = connect_bus();
  ASSERT_TRUE(bus);
  // The portal is asked with a ten-second limit. The answer holds either a number of source kinds
  // or a failure, and the test asserts the number case.
  auto kinds = available_source_kinds(*bus, std::chrono::seconds(10));
  ASSERT_TRUE(std::holds_alternative<std::uint32_t>(kinds));
  // The wlroots backend offers whole outputs only.
  EXPECT_EQ(std::get<std::uint32_t>(kinds), 1u);

  // Empty braces give the session its default timeouts. The result is either the session or a
  // PortalFailure whose step and detail are printed if the start fails.
  auto started = ScreenCastSession::start(*bus, ScreenCastSourceKind::kMonitor, true, {});
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<ScreenCastSession>>(started))
      << std::get<PortalFailure>(started).step << ": " << std::get<PortalFailure>(started).detail;
  auto& session = *std::get<std::unique_ptr<ScreenCastSession>>(started);
  EXPECT_NE(session.node_id(), 0u);
  EXPECT_EQ(session.announced_width(), 1280u);
  EXPECT_EQ(session.announced_height(), 720u);

  Ended events;
  std::string error;
  // The session's PipeWire remote is moved into the reader along with the node id. The reader
  // works on the bus's GLib context, so pump_until below keeps that context running until a first
  // picture arrives.
  auto reader = PipeWireStreamReader::connect(session.take_pipewire_remote(), session.node_id(),
                                              bus->context(), events, error);
  ASSERT_TRUE(reader) << error;
  ASSERT_TRUE(pump_until(bus->context(), [&] { return reader->picture().has_value(); }));
  const auto picture = *reader->picture();
  EXPECT_EQ(picture.width, 1280u);
  EXPECT_EQ(picture.height, 720u);
  // The output's background colour (conf/sway.conf of the recipe).
  const std::uint8_t* centre = picture.pixels + std::size_t{picture.stride_bytes} * 360 + 640 * 4;
  // In BGRx the bytes come blue, green, red, so they are reversed here. The other order is read as
  // it stands, which makes rgb red, green, blue in both cases.
  const std::array<std::uint8_t, 3> rgb =
      picture.order == PipeWireStreamReader::PixelOrder::kBgrx
          ? std::array<std::uint8_t, 3>{centre[2], centre[1], centre[0]}
          : std::array<std::uint8_t, 3>{centre[0], centre[1], centre[2]};
  EXPECT_EQ(rgb, (std::array<std::uint8_t, 3>{0xd2, 0x3c, 0x28}));
  EXPECT_FALSE(session.is_closed());
  EXPECT_TRUE(events.endings.empty());
}

TEST(ScreenCastSessionTest, AskingForAWindowWhereTheDesktopSharesOutputsOnlyIsRefused) {
  auto bus = connect_bus();
  ASSERT_TRUE(bus);
  auto started = ScreenCastSession::start(*bus, ScreenCastSourceKind::kWindow, true, {});
  ASSERT_TRUE(std::holds_alternative<PortalFailure>(started));
  EXPECT_EQ(screen_cast_failure_text(std::get<PortalFailure>(started)),
            "рабочий стол не даёт показывать отдельные окна");
}

TEST(ScreenCastSessionTest, APortalThatCancelsRefusesOrNeverAnswersGivesItsTextInBoundedTime) {
  struct Case {
    const char* mode;  // of the stand-in portal; none: no portal on the bus
    PortalFailure::Kind kind;
    const char* text;
  };
  // The name in parentheses is the step that failed: the silent portal stops answering at Start,
  // the hanging one already at CreateSession.
  const Case cases[] = {
      {"cancel", PortalFailure::Kind::kCancelled, "выбор отменён в окне рабочего стола"},
      {"refuse", PortalFailure::Kind::kRefused, "рабочий стол отказал в демонстрации (Start)"},
      {"silent", PortalFailure::Kind::kNoAnswer, "рабочий стол не ответил вовремя (Start)"},
      {"hang", PortalFailure::Kind::kNoAnswer, "рабочий стол не ответил вовремя (CreateSession)"},
      {nullptr, PortalFailure::Kind::kNoPortal,
       "рабочий стол не предлагает портал демонстрации экрана (org.freedesktop.portal.ScreenCast)"},
  };
  // Both limits are 1.5 s, so the silent and hanging cases end quickly. The ten-second check below
  // bounds each case's whole start.
  const ScreenCastSession::Timeouts short_timeouts{std::chrono::milliseconds(1500),
                                                   std::chrono::milliseconds(1500)};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode != nullptr ? c.mode : "no portal");
    std::string error;
    // Each case gets a fresh private bus. This keeps one case's portal, or its absence, from
    // carrying over, and PortalBus connects only after the portal holds its name.
    auto private_bus = testing::PrivateSessionBus::start(error);
    ASSERT_TRUE(private_bus) << error;
    std::unique_ptr<testing::ChildProcess> portal;
    if (c.mode != nullptr) {
      portal = std::make_unique<testing::ChildProcess>(std::vector<std::string>{
          "/usr/bin/python3", testing::wayland_test_folder() + "/fake_screencast_portal.py",
          c.mode});
      ASSERT_TRUE(testing::wait_for_bus_name("org.freedesktop.portal.Desktop"));
    }
    auto bus = connect_bus();
    ASSERT_TRUE(bus);
    const auto begun = std::chrono::steady_clock::now();
    auto started =
        ScreenCastSession::start(*bus, ScreenCastSourceKind::kMonitor, true, short_timeouts);
    const auto took = std::chrono::steady_clock::now() - begun;
    ASSERT_TRUE(std::holds_alternative<PortalFailure>(started));
    const auto& failure = std::get<PortalFailure>(started);
    EXPECT_EQ(failure.kind, c.kind);
    EXPECT_EQ(screen_cast_failure_text(failure), c.text);
    EXPECT_LT(took, std::chrono::seconds(10));
    // The hanging portal fails before the chooser is reached, so it has no selection to read.
    if (c.mode != nullptr && std::string(c.mode) != "hang") {
      // What the program asked of the chooser: one monitor, the cursor drawn into the picture.
      const std::string selected = testing::command_output(
          "busctl --user call org.freedesktop.portal.Desktop /org/freedesktop/portal/desktop "
          "org.example.FakeScreenCast Selected");
      EXPECT_NE(selected.find("\"types\" u 1"), std::string::npos) << selected;
      EXPECT_NE(selected.find("\"cursor_mode\" u 2"), std::string::npos) << selected;
      EXPECT_NE(selected.find("\"multiple\" b false"), std::string::npos) << selected;
    }
    bus.reset();
    portal.reset();
  }
}

}  // namespace
}  // namespace velmora::platform::portal
