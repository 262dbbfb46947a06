#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/h264_encoders.h"
#include "platform/linux/x11/x11_capture.h"
#include "platform/linux/x11/x11_source_backend.h"
#include "share/capture/start_capture.h"
#include "share/encoder/share_encoder.h"
#include "support/h264_decoder.h"
#include "support/private_x_display.h"
#include "support/test_windows.h"
#include "unit/share/nv12_colour.h"
#include "unit/share/recording_video_source.h"

namespace velmora::share {
namespace {

using namespace std::chrono_literals;
using velmora::testing::PrivateXDisplay;
using velmora::testing::TestWindows;
using Status = FrameReceiver::Status;

constexpr std::uint32_t kRed = 0xE02020;
constexpr std::uint32_t kGreen = 0x20C040;
constexpr std::uint32_t kBlue = 0x2040E0;

// One capture as the share runs it: the receiving end of its queue and its stop flag. Going
// away, it raises the flag and waits until the capture has let go of the queue.
struct RunningCapture {
  FrameReceiver frames;
  std::shared_ptr<ShareStopFlag> stop = std::make_shared<ShareStopFlag>();
  std::optional<std::string> error;

  RunningCapture() = default;
  RunningCapture(RunningCapture&&) = default;
  ~RunningCapture() {
    if (!stop) return;
    stop->raise();
    wait_until_closed(3s);
  }

  // The next frame, or none after the time limit or when the queue closed.
  std::optional<Nv12Frame> next_frame(std::chrono::milliseconds limit = 5s) {
    auto received = frames.receive_until(std::chrono::steady_clock::now() + limit);
    if (received.status != Status::kFrame) return std::nullopt;
    return std::move(received.frame);
  }
  // Waits for a frame that passes the check, skipping others.
  template <typename Check>
  std::optional<Nv12Frame> frame_where(Check check, std::chrono::milliseconds limit = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      auto received = frames.receive_until(deadline);
      if (received.status == Status::kClosed) return std::nullopt;
      if (received.status == Status::kFrame && check(*received.frame)) return received.frame;
    }
    return std::nullopt;
  }
  bool wait_until_closed(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (frames.receive_until(deadline).status == Status::kClosed) return true;
    }
    return false;
  }
};

bool has_colour_at(const Nv12Frame& frame, std::uint32_t x, std::uint32_t y, std::uint32_t rgb) {
  return testing::is_near(testing::ycbcr_at(frame.data.data(), frame.width, frame.height, x, y),
                          testing::expected_ycbcr(rgb), 2);
}

bool is_solid(const Nv12Frame& frame, std::uint32_t rgb) {
  for (std::uint32_t y = 0; y < frame.height; y += 7) {
    for (std::uint32_t x = 0; x < frame.width; x += 7) {
      if (!has_colour_at(frame, x, y, rgb)) return false;
    }
  }
  return has_colour_at(frame, frame.width - 1, frame.height - 1, rgb);
}

// Starts capturing the source of the display as a share does; the pictures are no larger than a
// share at 1080p sends.
RunningCapture start_on(const std::string& display_name, const std::string& source,
                        std::uint32_t fps = 30,
                        CaptureBorder border = CaptureBorder::kWithoutBorder) {
  RunningCapture capture;
  auto [sender, receiver] = FrameChannel::create();
  capture.frames = std::move(receiver);
  platform::x11::X11CaptureBackend backend(display_name);
  capture.error = start_capture(backend, source, fps, border, VideoSize{1920, 1080},
                                std::move(sender), capture.stop);
  return capture;
}

class X11CaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    display_ = PrivateXDisplay::start({true, "1280x720x24"}, error);
    ASSERT_NE(display_, nullptr) << error;
    windows_ = std::make_unique<TestWindows>(display_->name());
    ASSERT_TRUE(windows_->is_connected());
  }

  RunningCapture start(const std::string& source, std::uint32_t fps = 30,
                       CaptureBorder border = CaptureBorder::kWithoutBorder) {
    return start_on(display_->name(), source, fps, border);
  }

  xcb_window_t window(std::uint32_t rgb, std::uint16_t width = 400, std::uint16_t height = 300,
                      std::int16_t x = 100, std::int16_t y = 100) {
    TestWindows::Recipe recipe;
    recipe.net_wm_name = "painted";
    recipe.rgb = rgb;
    recipe.width_px = width;
    recipe.height_px = height;
    recipe.x = x;
    recipe.y = y;
    return windows_->create(recipe);
  }

  std::string window_source(xcb_window_t id) { return "window:" + std::to_string(id); }

  // Where the window's client area lies in a frame of its capture, which holds the decorations
  // the window manager drew around it.
  struct ClientArea {
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // The capture's frame: the client and its decorations, cut to even sides.
    std::uint32_t frame_width = 0;
    std::uint32_t frame_height = 0;
  };
  ClientArea client_area(xcb_window_t id, std::uint32_t width, std::uint32_t height) {
    const auto extents = windows_->frame_extents(id);
    EXPECT_EQ(extents.size(), 4u);
    if (extents.size() != 4) return {};
    return {extents[0], extents[2], width, height,
            (width + extents[0] + extents[1]) & ~1u, (height + extents[2] + extents[3]) & ~1u};
  }
  static bool has_frame_of(const Nv12Frame& frame, const ClientArea& area) {
    return frame.width == area.frame_width && frame.height == area.frame_height;
  }
  // The client area is all of one colour. Its edges are left out: there a chroma sample of the
  // NV12 picture may cover the decorations too (and the last row and column may fall off an even
  // frame).
  static bool client_is(const Nv12Frame& frame, const ClientArea& area, std::uint32_t rgb) {
    const std::uint32_t right = std::min(area.x + area.width, frame.width) - 3;
    const std::uint32_t bottom = std::min(area.y + area.height, frame.height) - 3;
    for (std::uint32_t y = area.y + 2; y <= bottom; y += 7) {
      for (std::uint32_t x = area.x + 2; x <= right; x += 7) {
        if (!has_colour_at(frame, x, y, rgb)) return false;
      }
    }
    return has_colour_at(frame, right, bottom, rgb);
  }

  std::string screen_source() {
    platform::x11::X11SourceBackend backend(display_->name().c_str());
    const auto monitors = backend.monitors();
    if (!monitors || monitors->empty()) return "screen:none";
    return "screen:" + std::to_string(monitors->front().id);
  }

  std::unique_ptr<PrivateXDisplay> display_;
  std::unique_ptr<TestWindows> windows_;
};

// The picker lists a window with the frame its window manager draws; the share sends exactly
// that, whichever border the share asks for (X11 has no capture highlight to leave out).
TEST_F(X11CaptureTest, AWindowIsSentAsTheListingShowsItWithItsFrame) {
  const auto id = window(kRed, 401, 301);
  const auto area = client_area(id, 401, 301);
  ASSERT_GT(area.y, 0u) << "openbox draws a title bar";
  const auto listed = platform::x11::X11SourceBackend(display_->name().c_str()).window_frame_size(id);
  ASSERT_TRUE(listed.has_value());
  EXPECT_EQ(listed->width_px & ~1u, area.frame_width);
  EXPECT_EQ(listed->height_px & ~1u, area.frame_height);
  for (const auto border : {CaptureBorder::kWithoutBorder, CaptureBorder::kSystemDefault}) {
    auto capture = start(window_source(id), 30, border);
    ASSERT_EQ(capture.error, std::nullopt);
    const auto frame = capture.next_frame();
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(frame->width, listed->width_px & ~1u);
    EXPECT_EQ(frame->height, listed->height_px & ~1u);
    EXPECT_EQ(frame->data.size(), std::size_t{frame->width} * frame->height * 3 / 2);
    EXPECT_TRUE(client_is(*frame, area, kRed));
    EXPECT_FALSE(has_colour_at(*frame, frame->width / 2, 2, kRed)) << "the title bar";
  }
}

TEST_F(X11CaptureTest, AStillWindowDeliversNoFramesUntilItChanges) {
  const auto id = window(kRed);
  const auto area = client_area(id, 400, 300);
  auto capture = start(window_source(id));
  ASSERT_EQ(capture.error, std::nullopt);
  ASSERT_TRUE(capture.next_frame().has_value());
  // Whatever the window manager still draws after the start settles first.
  while (capture.next_frame(300ms)) {
  }
  EXPECT_FALSE(capture.next_frame(1s).has_value());
  windows_->repaint(id, kBlue);
  const auto changed =
      capture.frame_where([&](const Nv12Frame& f) { return client_is(f, area, kBlue); });
  EXPECT_TRUE(changed.has_value());
}

// What a capture offered to a PassingOverHandler: the colour in the middle of every picture it
// read, whether it has passed over a frame, and whether the capture has let go of it.
struct OfferLog {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::uint32_t> colours_read;
  bool is_armed = false;
  bool has_passed_over = false;
  bool is_stop_requested = false;
  bool is_released = false;

  template <typename Check>
  bool wait_until(Check check, std::chrono::milliseconds limit = 5s) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, [&] { return check(*this); });
  }
};

// Reads every frame offered but one: the first after the log is armed, which it passes over
// without reading, as the share's throttle does with a frame that comes too soon.
class PassingOverHandler final : public CaptureEvents {
 public:
  explicit PassingOverHandler(std::shared_ptr<OfferLog> log) : log_(std::move(log)) {}
  ~PassingOverHandler() override {
    const std::lock_guard lock(log_->mutex);
    log_->is_released = true;
    log_->changed.notify_all();
  }

  FrameOutcome on_frame_arrived(CapturedFrame& frame) override {
    {
      const std::lock_guard lock(log_->mutex);
      if (log_->is_armed && !log_->has_passed_over) {
        log_->has_passed_over = true;
        log_->changed.notify_all();
        return {};
      }
    }
    std::string error;
    const auto pixels = frame.read(error);
    if (!pixels) return {FrameOutcome::Kind::kError, error};
    const std::uint8_t* middle = pixels->rows + std::size_t{pixels->stride_bytes} * (frame.height() / 2) +
                                 4 * std::size_t{frame.width() / 2};
    const std::lock_guard lock(log_->mutex);
    log_->colours_read.push_back(std::uint32_t{middle[2]} << 16 | std::uint32_t{middle[1]} << 8 |
                                 middle[0]);
    log_->changed.notify_all();
    return {};
  }
  void on_capture_item_closed() override {}
  bool is_stop_requested() override {
    const std::lock_guard lock(log_->mutex);
    return log_->is_stop_requested;
  }

 private:
  std::shared_ptr<OfferLog> log_;
};

TEST_F(X11CaptureTest, AChangeTheHandlerPassedOverIsOfferedAgainAndLaterChangesStillArrive) {
  const auto id = window(kRed);
  auto log = std::make_shared<OfferLog>();
  CaptureSettings settings;
  settings.kind = CaptureItemKind::kWindow;
  settings.item_id = id;
  settings.border = CaptureBorder::kWithoutBorder;
  settings.min_update_interval = 33ms;
  platform::x11::X11CaptureBackend backend(display_->name());
  ASSERT_EQ(backend.start(settings, std::make_unique<PassingOverHandler>(log)), std::nullopt);
  ASSERT_TRUE(log->wait_until([](const OfferLog& l) { return !l.colours_read.empty(); }));
  // Whatever the window manager still draws after the start settles first.
  for (std::size_t seen = 0;;) {
    std::this_thread::sleep_for(300ms);
    const std::lock_guard lock(log->mutex);
    if (log->colours_read.size() == seen) break;
    seen = log->colours_read.size();
  }
  {
    const std::lock_guard lock(log->mutex);
    log->is_armed = true;
  }
  windows_->repaint(id, kBlue);
  ASSERT_TRUE(log->wait_until([](const OfferLog& l) { return l.has_passed_over; }));
  windows_->repaint(id, kGreen);
  EXPECT_TRUE(log->wait_until([](const OfferLog& l) {
    return !l.colours_read.empty() && l.colours_read.back() == kGreen;
  })) << "the capture stood still after the frame it was not asked to read";
  {
    const std::lock_guard lock(log->mutex);
    log->is_stop_requested = true;
  }
  EXPECT_TRUE(log->wait_until([](const OfferLog& l) { return l.is_released; }));
}

TEST_F(X11CaptureTest, TheStopFlagEndsTheCaptureOfAStillPictureToo) {
  const auto id = window(kRed);
  auto capture = start(window_source(id));
  ASSERT_EQ(capture.error, std::nullopt);
  ASSERT_TRUE(capture.next_frame().has_value());
  capture.stop->raise();
  // Nothing changes on screen, yet the capture lets go of the queue.
  EXPECT_TRUE(capture.wait_until_closed(2s));
}

TEST_F(X11CaptureTest, AWindowCoveredByAnotherStillShowsItsOwnPicture) {
  const auto id = window(kRed, 400, 300, 100, 100);
  window(kGreen, 300, 200, 150, 150);
  auto capture = start(window_source(id));
  ASSERT_EQ(capture.error, std::nullopt);
  const auto frame = capture.next_frame();
  ASSERT_TRUE(frame.has_value());
  EXPECT_TRUE(client_is(*frame, client_area(id, 400, 300), kRed));
}

TEST_F(X11CaptureTest, AResizedWindowIsCapturedAtItsNewSize) {
  const auto id = window(kRed);
  auto capture = start(window_source(id));
  ASSERT_EQ(capture.error, std::nullopt);
  ASSERT_TRUE(capture.next_frame().has_value());
  windows_->resize(id, 250, 180);
  windows_->repaint(id, kBlue);
  const auto area = client_area(id, 250, 180);
  const auto resized = capture.frame_where(
      [&](const Nv12Frame& f) { return has_frame_of(f, area) && client_is(f, area, kBlue); });
  ASSERT_TRUE(resized.has_value());
  EXPECT_EQ(resized->data.size(), std::size_t{area.frame_width} * area.frame_height * 3 / 2);
}

TEST_F(X11CaptureTest, ClosingTheWindowRaisesTheStopFlagAndClosesTheQueue) {
  const auto id = window(kRed);
  auto capture = start(window_source(id));
  ASSERT_EQ(capture.error, std::nullopt);
  ASSERT_TRUE(capture.next_frame().has_value());
  windows_->destroy(id);
  EXPECT_TRUE(capture.wait_until_closed(5s));
  EXPECT_TRUE(capture.stop->is_raised());
}

TEST_F(X11CaptureTest, AWithdrawnWindowEndsTheCaptureAndAMinimisedOneOnlyPausesIt) {
  const auto minimised = window(kRed, 300, 200, 50, 50);
  const auto withdrawn = window(kGreen, 300, 200, 600, 50);
  auto paused = start(window_source(minimised));
  auto ended = start(window_source(withdrawn));
  ASSERT_EQ(paused.error, std::nullopt);
  ASSERT_EQ(ended.error, std::nullopt);
  windows_->minimize(minimised);
  windows_->withdraw(withdrawn);
  EXPECT_TRUE(ended.wait_until_closed(5s));
  EXPECT_TRUE(ended.stop->is_raised());
  EXPECT_FALSE(paused.stop->is_raised());
}

TEST_F(X11CaptureTest, AWindowThatChangesSizeAllTheTimeGivesOnlyWholeFrames) {
  const auto id = window(kRed);
  auto capture = start(window_source(id), 60);
  ASSERT_EQ(capture.error, std::nullopt);
  std::thread reader([&] {
    while (auto frame = capture.next_frame(2s)) {
      EXPECT_EQ(frame->data.size(), std::size_t{frame->width} * frame->height * 3 / 2);
      EXPECT_EQ(frame->width % 2, 0u);
      EXPECT_EQ(frame->height % 2, 0u);
      EXPECT_GE(frame->width, 16u);
    }
  });
  for (int step = 0; step < 60; ++step) {
    windows_->resize(id, static_cast<std::uint16_t>(100 + (step * 37) % 500),
                     static_cast<std::uint16_t>(50 + (step * 53) % 400));
    windows_->repaint(id, step % 2 == 0 ? kBlue : kGreen);
    std::this_thread::sleep_for(5ms);
  }
  reader.join();
  EXPECT_FALSE(capture.stop->is_raised());
  windows_->resize(id, 200, 100);
  windows_->repaint(id, kRed);
  const auto area = client_area(id, 200, 100);
  EXPECT_TRUE(capture.frame_where(
      [&](const Nv12Frame& f) { return has_frame_of(f, area) && client_is(f, area, kRed); }));
}

TEST_F(X11CaptureTest, AScreenShowsItsWindowsWhereTheyAre) {
  window(kBlue, 400, 300, 200, 160);
  // The pointer sits away from the window, so that only the window's colour is there.
  windows_->move_pointer(1200, 700);
  auto capture = start(screen_source());
  ASSERT_EQ(capture.error, std::nullopt);
  const auto frame = capture.next_frame();
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(frame->width, 1280u);
  EXPECT_EQ(frame->height, 720u);
  // The client area of the window starts inside its frame; its middle is blue for sure.
  EXPECT_TRUE(has_colour_at(*frame, 400, 330, kBlue));
  EXPECT_FALSE(has_colour_at(*frame, 20, 690, kBlue));
}

// The capture feeding the real encoder thread, as a share runs them: the window's picture
// reaches the video source as H.264 that decodes to its colour; a still window is sent again
// about once a second; closing the window ends the encoder thread through the stop flag.
TEST_F(X11CaptureTest, ACapturedWindowReachesTheVideoSourceAsH264UntilItCloses) {
  const auto id = window(kBlue, 320, 240);
  const auto area = client_area(id, 320, 240);
  auto [sender, receiver] = FrameChannel::create();
  auto source = std::make_shared<testing::RecordingVideoSource>();
  auto stop = std::make_shared<ShareStopFlag>();
  std::vector<EncoderCandidate> software;
  for (auto& candidate : platform::h264_encoder_candidates()) {
    if (candidate.name == "libx264" || candidate.name == "openh264") {
      software.push_back(std::move(candidate));
    }
  }
  auto encoder = std::async(
      std::launch::async, run_share_encoder,
      ShareEncoderArgs{std::move(receiver), source, stop, 30, 1'000'000, std::move(software)});
  platform::x11::X11CaptureBackend backend(display_->name());
  ASSERT_EQ(start_capture(backend, window_source(id), 30, CaptureBorder::kWithoutBorder,
                          VideoSize{1920, 1080}, std::move(sender), stop),
            std::nullopt);

  // The first picture, then at least two re-sends of the still window.
  ASSERT_TRUE(source->wait_for_pushed(3, 5s));
  const auto pushed = source->pushed();
  EXPECT_EQ(pushed[0].info.frame_type, NativeVideoSource::FrameType::kKey);
  EXPECT_EQ(pushed[0].width, area.frame_width);
  EXPECT_EQ(pushed[0].height, area.frame_height);
  testing::H264Decoder viewer;
  const auto pictures = viewer.decode(pushed[0].bytes);
  ASSERT_EQ(pictures.size(), 1u);
  EXPECT_TRUE(testing::is_near(pictures[0].centre, testing::expected_ycbcr(kBlue), 4));

  windows_->destroy(id);
  ASSERT_EQ(encoder.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(encoder.get(), std::nullopt);
  EXPECT_TRUE(stop->is_raised());
}

// Runs xrandr on the test's display; true when it succeeded.
bool run_xrandr(const std::string& display, const std::string& arguments) {
  const std::string command = "DISPLAY=" + display + " xrandr " + arguments + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

TEST_F(X11CaptureTest, AMonitorIsItsRectangleOfTheScreenAndRemovingItEndsTheCapture) {
  ASSERT_TRUE(
      run_xrandr(display_->name(), "--setmonitor velmora-right 640/170x480/127+640+0 none"));
  const auto atom = [&] {
    const std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> c(
        xcb_connect(display_->name().c_str(), nullptr), &xcb_disconnect);
    const char kName[] = "velmora-right";
    const std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(c.get(), xcb_intern_atom(c.get(), 1, sizeof kName - 1, kName),
                              nullptr),
        &std::free);
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  }();
  ASSERT_NE(atom, xcb_atom_t{XCB_ATOM_NONE});
  window(kBlue, 200, 150, 800, 200);
  windows_->move_pointer(10, 700);
  auto capture = start("screen:" + std::to_string(atom));
  ASSERT_EQ(capture.error, std::nullopt);
  const auto frame = capture.next_frame();
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(frame->width, 640u);
  EXPECT_EQ(frame->height, 480u);
  // The window's middle, 900 × 275 on the screen, is 260 × 275 on this monitor.
  EXPECT_TRUE(has_colour_at(*frame, 260, 275, kBlue));
  EXPECT_FALSE(has_colour_at(*frame, 20, 20, kBlue));

  ASSERT_TRUE(run_xrandr(display_->name(), "--delmonitor velmora-right"));
  EXPECT_TRUE(capture.wait_until_closed(5s));
  EXPECT_TRUE(capture.stop->is_raised());
}

TEST_F(X11CaptureTest, TheCursorIsDrawnIntoAScreenCapture) {
  window(kRed, 1000, 600, 0, 0);
  windows_->move_pointer(1200, 700);
  auto capture = start(screen_source());
  ASSERT_EQ(capture.error, std::nullopt);
  ASSERT_TRUE(capture.next_frame().has_value());
  // Moving the pointer over the still window makes a frame of its own.
  windows_->move_pointer(500, 300);
  const auto frame = capture.frame_where([](const Nv12Frame& f) {
    for (std::uint32_t y = 290; y <= 310; ++y) {
      for (std::uint32_t x = 490; x <= 510; ++x) {
        if (!has_colour_at(f, x, y, kRed)) return true;
      }
    }
    return false;
  });
  ASSERT_TRUE(frame.has_value()) << "no cursor near the pointer";
  EXPECT_TRUE(has_colour_at(*frame, 300, 200, kRed)) << "away from the pointer";
}

TEST_F(X11CaptureTest, TheXServerGoingAwayEndsTheCaptureAndTheShare) {
  const auto id = window(kRed);
  auto capture = start(window_source(id));
  ASSERT_EQ(capture.error, std::nullopt);
  ASSERT_TRUE(capture.next_frame().has_value());
  windows_.reset();
  display_.reset();
  EXPECT_TRUE(capture.wait_until_closed(5s));
  EXPECT_TRUE(capture.stop->is_raised());
}

TEST_F(X11CaptureTest, BadSourcesFailTheCheckAndTheStartWithTheirTextsAndLetGoOfTheQueue) {
  struct Case {
    std::string source;
    std::string error;
  };
  // The root window's id: the parent of every top-level window.
  const auto id = window(kRed);
  std::string root_source;
  {
    const std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> c(
        xcb_connect(display_->name().c_str(), nullptr), &xcb_disconnect);
    root_source = window_source(xcb_setup_roots_iterator(xcb_get_setup(c.get())).data->root);
  }
  const auto minimised = window(kGreen, 200, 100, 600, 300);
  windows_->minimize(minimised);
  const std::vector<Case> cases{
      {window_source(minimised), "The window is not shown and cannot be captured"},
      {"screen", "bad source"},
      {"window:x1", "bad source id"},
      {"window:", "bad source id"},
      {"Window:1", "unknown source"},
      {"window:99999999999", "Failed to find the window to capture"},
      {"window:18446744073709551615", "Failed to find the window to capture"},
      {"window:" + std::to_string(id + 0x100000), "Failed to find the window to capture"},
      {"window:0", "Failed to find the window to capture"},
      {root_source, "The window cannot be captured"},
      {"screen:4294967297", "Failed to find the monitor to capture"},
      {"screen:1", "Failed to find the monitor to capture"},
  };
  platform::x11::X11CaptureBackend backend(display_->name());
  for (const Case& c : cases) {
    // The check before a share joins its room answers as the start would.
    EXPECT_EQ(check_capture(backend, c.source, 30), c.error) << c.source;
    auto capture = start(c.source);
    EXPECT_EQ(capture.error, c.error) << c.source;
    EXPECT_TRUE(capture.wait_until_closed(1s)) << c.source;
    EXPECT_FALSE(capture.stop->is_raised()) << c.source;
  }
  EXPECT_EQ(check_capture(backend, window_source(id), 30), std::nullopt);
  EXPECT_EQ(check_capture(backend, screen_source(), 30), std::nullopt);
}

}  // namespace
}  // namespace velmora::share

namespace velmora::share {
namespace {

// The whole 8K screen is read, and reaches the encoder scaled down to the share's 1920 × 1080.
TEST(X11HugeScreenCaptureTest, An8kScreenIsCapturedWholeAndScaledToTheSharesSize) {
  std::string error;
  const auto display = PrivateXDisplay::start({false, "7680x4320x24"}, error);
  ASSERT_NE(display, nullptr) << error;
  TestWindows windows(display->name());
  TestWindows::Recipe recipe;
  recipe.rgb = kGreen;
  recipe.x = 7000;
  recipe.y = 4000;
  recipe.width_px = 600;
  recipe.height_px = 300;
  windows.create(recipe);
  windows.move_pointer(10, 10);

  platform::x11::X11SourceBackend sources(display->name().c_str());
  const auto monitors = sources.monitors();
  ASSERT_TRUE(monitors && !monitors->empty());
  auto capture = start_on(display->name(), "screen:" + std::to_string(monitors->front().id));
  ASSERT_EQ(capture.error, std::nullopt);
  const auto frame = capture.next_frame(10s);
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(frame->width, 1920u);
  EXPECT_EQ(frame->height, 1080u);
  EXPECT_EQ(frame->data.size(), 1920u * 1080u * 3 / 2);
  // The window's middle, 7300 × 4150 on the screen, is a quarter of that in the picture.
  EXPECT_TRUE(has_colour_at(*frame, 1825, 1037, kGreen));
  EXPECT_FALSE(has_colour_at(*frame, 25, 25, kGreen));
}

}  // namespace
}  // namespace velmora::share

namespace velmora::share {
namespace {

// With no window manager a window has no frame, and unmapping it is closing it.
TEST(X11CaptureWithoutWindowManagerTest, AWindowIsCapturedAndUnmappingItEndsTheCapture) {
  std::string error;
  const auto display = PrivateXDisplay::start({false, "640x480x24"}, error);
  ASSERT_NE(display, nullptr) << error;
  TestWindows windows(display->name());
  TestWindows::Recipe recipe;
  recipe.rgb = kRed;
  recipe.width_px = 200;
  recipe.height_px = 120;
  const auto id = windows.create(recipe);

  for (const auto border : {CaptureBorder::kSystemDefault, CaptureBorder::kWithoutBorder}) {
    auto capture = start_on(display->name(), "window:" + std::to_string(id), 30, border);
    ASSERT_EQ(capture.error, std::nullopt);
    const auto frame = capture.next_frame();
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(frame->width, 200u);
    EXPECT_EQ(frame->height, 120u);
    EXPECT_TRUE(is_solid(*frame, kRed));
    if (border == CaptureBorder::kWithoutBorder) {
      windows.withdraw(id);
      EXPECT_TRUE(capture.wait_until_closed(5s));
      EXPECT_TRUE(capture.stop->is_raised());
    }
  }
}

// Without a window manager a window is exactly its own picture, so a narrow one stays narrow.
TEST(X11CaptureWithoutWindowManagerTest, AWindowUnderSixteenPixelsWideGivesNothingAndSixteenBySixteenDoes) {
  std::string error;
  const auto display = PrivateXDisplay::start({false, "640x480x24"}, error);
  ASSERT_NE(display, nullptr) << error;
  TestWindows windows(display->name());
  TestWindows::Recipe recipe;
  recipe.rgb = kRed;
  recipe.width_px = 15;
  recipe.height_px = 200;
  const auto narrow = windows.create(recipe);
  recipe.rgb = kBlue;
  recipe.x = 300;
  recipe.width_px = 16;
  recipe.height_px = 16;
  const auto smallest = windows.create(recipe);
  auto nothing = start_on(display->name(), "window:" + std::to_string(narrow));
  auto tiny = start_on(display->name(), "window:" + std::to_string(smallest));
  ASSERT_EQ(nothing.error, std::nullopt);
  ASSERT_EQ(tiny.error, std::nullopt);
  const auto frame = tiny.next_frame();
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(frame->width, 16u);
  EXPECT_EQ(frame->height, 16u);
  EXPECT_TRUE(is_solid(*frame, kBlue));
  windows.repaint(narrow, kGreen);
  EXPECT_FALSE(nothing.next_frame(1s).has_value());
}

}  // namespace
}  // namespace velmora::share
