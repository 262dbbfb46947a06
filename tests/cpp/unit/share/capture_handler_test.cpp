/*
 * Drives CaptureHandler by hand. The fixture builds each handler over a fresh FrameChannel, with a
 * shared stop flag and a clock lambda that returns the fixture's now_. Each test moves time by
 * assigning now_ and then calls on_frame_arrived with a SolidFrame. queued() drains whatever the
 * handler put into the channel without waiting. The tests cover throttling by rate, conversion to
 * even-sized NV12 with its colour and timestamp, scaling into a size limit, the pure size
 * functions, tiny frames, the two-frame queue, stopping, read failure and closing.
 */
#include "share/capture/capture_handler.h"

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

#include "share/nv12_frame.h"
#include "unit/share/nv12_colour.h"

namespace velmora::share {
namespace {

using std::chrono::nanoseconds;
using Kind = FrameOutcome::Kind;
using TimePoint = std::chrono::steady_clock::time_point;

// A captured picture of one colour, counting how often it was read back.
class SolidFrame final : public CapturedFrame {
 public:
  // Each pixel is one 32-bit word with 0xFF in the top byte and the colour in the low 24 bits. The
  // pixel count is computed in size_t so that width times height cannot overflow uint32.
  SolidFrame(std::uint32_t width, std::uint32_t height, std::uint32_t rgb, bool can_read = true)
      : width_(width), height_(height), can_read_(can_read), pixels_(std::size_t{width} * height) {
    for (auto& pixel : pixels_) pixel = 0xFF000000u | rgb;
  }
  std::uint32_t width() const override { return width_; }
  std::uint32_t height() const override { return height_; }
  // Painting starts at width_/2, so for an odd width the middle column goes to the right half:
  // width 193 paints columns 96 to 192.
  void paint_right_half(std::uint32_t rgb) {
    for (std::uint32_t y = 0; y < height_; ++y) {
      for (std::uint32_t x = width_ / 2; x < width_; ++x) pixels_[std::size_t{y} * width_ + x] = 0xFF000000u | rgb;
    }
  }
  // Every call is counted, failing ones included, so tests can prove a frame was skipped without
  // being read. On success the pointer refers into pixels_ with a stride of width*4 bytes, so this
  // object must outlive its use.
  std::optional<BgraPixels> read(std::string& error) override {
    ++reads;
    if (!can_read_) {
      error = "picture lost";
      return std::nullopt;
    }
    return BgraPixels{reinterpret_cast<const std::uint8_t*>(pixels_.data()), width_ * 4};
  }
  int reads = 0;

 private:
  std::uint32_t width_;
  std::uint32_t height_;
  bool can_read_;
  std::vector<std::uint32_t> pixels_;
};

class CaptureHandlerTest : public ::testing::Test {
 protected:
  std::unique_ptr<CaptureHandler> make_handler(std::uint32_t fps,
                                               VideoSize limit = VideoSize{1920, 1080}) {
    // The new receiver replaces the fixture's, so each handler made in a loop drains into its own
    // channel.
    auto [sender, receiver] = FrameChannel::create();
    receiver_ = std::move(receiver);
    return std::make_unique<CaptureHandler>(std::move(sender), stop_, fps, limit,
                                            [this] { return now_; });
  }
  std::vector<Nv12Frame> queued() {
    std::vector<Nv12Frame> frames;
    for (;;) {
      // A deadline of the current time makes receive_until return at once: a frame if one waits,
      // otherwise a non-frame status that ends the loop.
      auto received = receiver_.receive_until(std::chrono::steady_clock::now());
      if (received.status != FrameReceiver::Status::kFrame) return frames;
      frames.push_back(std::move(*received.frame));
    }
  }

  TimePoint now_ = TimePoint() + std::chrono::hours(1);
  std::shared_ptr<ShareStopFlag> stop_ = std::make_shared<ShareStopFlag>();
  FrameReceiver receiver_;
};

struct ThrottleCase {
  std::uint32_t fps;
  // The interval frame_interval_for must give for fps; rate 0 is expected to give the same
  // 1'000'000 µs as rate 1.
  std::int64_t interval_us;
  // The last gap that is dropped and the first that is taken, in nanoseconds.
  std::int64_t dropped_ns;
  std::int64_t taken_ns;
};

// Gives gtest a short label for each case in failure output instead of its raw bytes.
void PrintTo(const ThrottleCase& c, std::ostream* out) {
  *out << "fps " << c.fps;
}

class FrameThrottleTest : public CaptureHandlerTest,
                          public ::testing::WithParamInterface<ThrottleCase> {};

TEST_P(FrameThrottleTest, TakesAFrameOnlyAfterNineTenthsOfTheInterval) {
  const ThrottleCase& c = GetParam();
  // At 30 fps the interval is 33'333 µs, and 33'333 × 0.8999999761581421 ≈ 29'999.699 µs, which is
  // 29'999'699 ns. So a gap of 29'999'690 ns is dropped and 29'999'710 ns is taken.
  EXPECT_EQ(frame_interval_for(c.fps).count(), c.interval_us);
  auto handler = make_handler(c.fps);
  SolidFrame frame(64, 32, 0x808080);
  const TimePoint first = now_;
  handler->on_frame_arrived(frame);  // the first frame is never held back
  now_ = first + nanoseconds(c.dropped_ns);
  handler->on_frame_arrived(frame);
  // The frame at dropped_ns was rejected, so only the first is queued; queued() also emptied the
  // channel, so the next check counts afresh.
  EXPECT_EQ(queued().size(), 1u);
  now_ = first + nanoseconds(c.taken_ns);
  handler->on_frame_arrived(frame);
  // Exactly one again: the frame at taken_ns, whose gap is measured from the first taken frame.
  EXPECT_EQ(queued().size(), 1u);
}

// The threshold is the interval times the single-precision 0.9 (0.8999999761581421).
INSTANTIATE_TEST_SUITE_P(Rates, FrameThrottleTest,
                         ::testing::Values(ThrottleCase{0, 1'000'000, 899'999'970, 899'999'980},
                                           ThrottleCase{1, 1'000'000, 899'999'970, 899'999'980},
                                           ThrottleCase{30, 33'333, 29'999'690, 29'999'710},
                                           ThrottleCase{60, 16'666, 14'999'390, 14'999'410}));

TEST_F(CaptureHandlerTest, ConvertsToNv12OfTheEvenSizeWithTheColourAndTheTime) {
  auto handler = make_handler(30);
  now_ += std::chrono::milliseconds(40);
  // The picture is one pixel over the limit each way; the sent picture is 1920 × 1080, which is
  // both the limit and even.
  SolidFrame frame(1921, 1081, 0x2040E0);
  EXPECT_EQ(handler->on_frame_arrived(frame).kind, Kind::kContinue);
  auto frames = queued();
  ASSERT_EQ(frames.size(), 1u);
  const Nv12Frame& nv12 = frames[0];
  EXPECT_EQ(nv12.width, 1920u);
  EXPECT_EQ(nv12.height, 1080u);
  // NV12 has a full-size luma plane and an interleaved chroma plane of half the height: 1920 ×
  // 1080 × 3/2 = 3'110'400 bytes.
  EXPECT_EQ(nv12.data.size(), 3'110'400u);
  // The handler was made at now_ and the frame came 40 ms later, so timestamps count from the
  // handler's creation, not from the clock's zero.
  EXPECT_EQ(nv12.timestamp_us, 40'000u);
  const auto expected = testing::expected_ycbcr(0x2040E0);
  // Samples two opposite corners and the centre; a tolerance of 1 allows for rounding in the
  // conversion.
  for (const auto& [x, y] : {std::pair{0u, 0u}, {1919u, 1079u}, {960u, 540u}}) {
    const auto actual = testing::ycbcr_at(nv12.data.data(), 1920, 1080, x, y);
    EXPECT_TRUE(testing::is_near(actual, expected, 1))
        << x << "," << y << ": " << actual.y << " " << actual.cb << " " << actual.cr;
  }
}

// A picture larger than the share's limit is scaled down into it, keeping its aspect ratio and
// what it shows: here red on its left half and blue on its right.
TEST_F(CaptureHandlerTest, APictureLargerThanTheLimitIsScaledDownIntoIt) {
  struct Case {
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t sent_width;
    std::uint32_t sent_height;
  };
  // The limit stands for 1920 × 1080 at a tenth: a wide window, two 4K monitors, a square
  // 8000 × 8000 window, and a picture just inside the limit.
  const VideoSize limit{192, 108};
  // 768 × 216 is 32:9, so the width reaches 192 first and the height becomes 216 × 192 / 768 = 54.
  // 150 × 300 is narrower than the limit but taller, so the height becomes 108 and the width 150 ×
  // 108 / 300 = 54.
  for (const Case& c : {Case{384, 216, 192, 108}, Case{768, 216, 192, 54}, Case{800, 800, 108, 108},
                        Case{193, 109, 192, 108}, Case{150, 300, 54, 108}}) {
    auto handler = make_handler(30, limit);
    SolidFrame frame(c.width, c.height, 0xE02020);
    frame.paint_right_half(0x2040E0);
    EXPECT_EQ(handler->on_frame_arrived(frame).kind, Kind::kContinue);
    auto frames = queued();
    ASSERT_EQ(frames.size(), 1u) << c.width << "x" << c.height;
    const Nv12Frame& nv12 = frames[0];
    EXPECT_EQ(nv12.width, c.sent_width) << c.width << "x" << c.height;
    EXPECT_EQ(nv12.height, c.sent_height) << c.width << "x" << c.height;
    EXPECT_EQ(nv12.data.size(), std::size_t{nv12.width} * nv12.height * 3 / 2);
    const auto at = [&](std::uint32_t x) {
      // The middle row is sampled at a quarter and three quarters of the width, away from the
      // colour edge, where blending from scaling stays within 2.
      return testing::ycbcr_at(nv12.data.data(), nv12.width, nv12.height, x, nv12.height / 2);
    };
    EXPECT_TRUE(testing::is_near(at(nv12.width / 4), testing::expected_ycbcr(0xE02020), 2));
    EXPECT_TRUE(testing::is_near(at(nv12.width * 3 / 4), testing::expected_ycbcr(0x2040E0), 2));
  }
}

TEST(VideoSizeTest, TheLimitFollowsThePresetsRate) {
  // The limit steps up with the bitrate: 720p below 5'000'000, 1080p from 5'000'000, and 1440p at
  // 12'000'000.
  EXPECT_EQ(share_video_size(2'500'000), (VideoSize{1280, 720}));
  EXPECT_EQ(share_video_size(4'999'999), (VideoSize{1280, 720}));
  EXPECT_EQ(share_video_size(5'000'000), (VideoSize{1920, 1080}));
  EXPECT_EQ(share_video_size(8'000'000), (VideoSize{1920, 1080}));
  EXPECT_EQ(share_video_size(12'000'000), (VideoSize{2560, 1440}));
}

TEST(VideoSizeTest, ALargerPictureFitsTheLimitWithItsAspectRatio) {
  const VideoSize hd{1920, 1080};
  EXPECT_EQ(sent_video_size(1920, 1080, hd), (VideoSize{1920, 1080}));
  EXPECT_EQ(sent_video_size(1921, 1081, hd), (VideoSize{1920, 1080}));
  // 401 × 301 already fits the limit, and the result is only trimmed to the even 400 × 300.
  EXPECT_EQ(sent_video_size(401, 301, hd), (VideoSize{400, 300}));
  EXPECT_EQ(sent_video_size(3840, 2160, hd), (VideoSize{1920, 1080}));
  EXPECT_EQ(sent_video_size(7680, 2160, hd), (VideoSize{1920, 540}));
  EXPECT_EQ(sent_video_size(8000, 8000, hd), (VideoSize{1080, 1080}));
  // In portrait the height fits 1080 and the width is 1080 × 1080 / 1920 = 607.5, which becomes
  // the even 606.
  EXPECT_EQ(sent_video_size(1080, 1920, hd), (VideoSize{606, 1080}));
  // Scaling by 1920/32767 would make this strip under one pixel tall, yet the expected height
  // stays 16.
  EXPECT_EQ(sent_video_size(32767, 16, hd), (VideoSize{1920, 16}));
  EXPECT_EQ(sent_video_size(2560, 1440, VideoSize{2560, 1440}), (VideoSize{2560, 1440}));
}

TEST_F(CaptureHandlerTest, DropsFramesNarrowerOrLowerThanSixteenWithoutReadingThem) {
  // 1000 fps with a one-second step between frames keeps throttling from dropping anything.
  auto handler = make_handler(1000);
  for (const auto& [width, height] : {std::pair{15u, 600u}, {600u, 15u}, {16u, 16u}}) {
    now_ += std::chrono::seconds(1);
    SolidFrame frame(width, height, 0xFFFFFF);
    EXPECT_EQ(handler->on_frame_arrived(frame).kind, Kind::kContinue);
    // A frame 15 pixels wide or high is dropped before any read, so reads stays 0; 16 × 16 is read
    // and queued.
    EXPECT_EQ(frame.reads, width >= 16 && height >= 16 ? 1 : 0) << width << "x" << height;
  }
  const auto frames = queued();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].width, 16u);
}

TEST_F(CaptureHandlerTest, KeepsTwoFramesWhenNobodyTakesThem) {
  auto handler = make_handler(30);
  SolidFrame frame(32, 32, 0);
  for (int i = 0; i < 5; ++i) {
    now_ += std::chrono::milliseconds(100);
    EXPECT_EQ(handler->on_frame_arrived(frame).kind, Kind::kContinue);
  }
  // Five frames arrive and nobody receives them; the channel keeps two while on_frame_arrived
  // still answers kContinue for each.
  EXPECT_EQ(queued().size(), 2u);
}

TEST_F(CaptureHandlerTest, StopsAtTheFirstFrameAfterTheFlagWasRaised) {
  auto handler = make_handler(30);
  EXPECT_FALSE(handler->is_stop_requested());
  stop_->raise();
  EXPECT_TRUE(handler->is_stop_requested());
  SolidFrame frame(32, 32, 0);
  EXPECT_EQ(handler->on_frame_arrived(frame).kind, Kind::kStop);
  // The raised flag is seen before the picture is read: kStop, no read and nothing queued.
  EXPECT_EQ(frame.reads, 0);
  EXPECT_TRUE(queued().empty());
}

TEST_F(CaptureHandlerTest, AFailedReadEndsTheCaptureWithoutRaisingTheFlag) {
  auto handler = make_handler(30);
  SolidFrame frame(32, 32, 0, false);
  const FrameOutcome outcome = handler->on_frame_arrived(frame);
  // A failed read gives kError with the frame's message but leaves the shared flag down.
  EXPECT_EQ(outcome.kind, Kind::kError);
  EXPECT_EQ(outcome.error, "picture lost");
  EXPECT_FALSE(stop_->is_raised());
}

TEST_F(CaptureHandlerTest, TheItemClosingRaisesTheFlag) {
  auto handler = make_handler(30);
  // Closing the item raises the shared flag, which the next on_frame_arrived reports as kStop.
  handler->on_capture_item_closed();
  EXPECT_TRUE(stop_->is_raised());
}

TEST_F(CaptureHandlerTest, ReleasingTheHandlerClosesTheQueue) {
  auto handler = make_handler(30);
  // Destroying the handler drops the channel's only sender, so the receiver sees kClosed instead
  // of kTimedOut.
  handler.reset();
  EXPECT_EQ(receiver_.receive_until(std::chrono::steady_clock::now()).status,
            FrameReceiver::Status::kClosed);
}

}  // namespace
}  // namespace velmora::share
