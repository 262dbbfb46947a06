/*
 * Tests the share encoder loop. `run_share_encoder` runs on an async thread, fed by a frame
 * channel, with a recording video source and a stop flag. Fake H.264 candidates record into one
 * `EncoderLog` what was tried, opened, re-rated, encoded, forced and closed. Each test sends
 * frames, waits for the source to count pushes, then drops the sender or raises the flag and reads
 * the loop's optional failure text from the future. Other tests check `is_resend_due` alone and
 * the thread started by `start_share_encoder_thread`.
 */
#include "share/encoder/share_encoder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "share/encoder/keyframe_requests.h"
#include "unit/share/recording_video_source.h"

namespace velmora::share {
namespace {

using std::chrono::milliseconds;
using testing::RecordingVideoSource;

// What every fake encoder did, shared by the candidates of one test.
struct EncoderLog {
  // One successful open: the candidate's name and the config the loop passed to its factory.
  struct Opened {
    std::string candidate;
    EncoderConfig config;
  };
  // Guards every field below, since the fakes write from the loop's thread; tests read unlocked
  // only after `finish` has joined that thread.
  std::mutex mutex;
  std::vector<std::string> attempts;
  std::vector<Opened> opened;
  std::vector<std::uint32_t> bitrates;
  // Frame timestamps of every encode call in order, failed ones included; its size numbers the
  // encodes that `failing_encode` is compared with.
  std::vector<std::uint64_t> encoded_timestamps;
  int forced_keyframes = 0;
  // Counts destroyed FakeEncoders, so a test can see that the loop released each one it opened.
  int closed = 0;
  // The encode with this number (from 1) fails.
  int failing_encode = 0;
};

// Gives one unit per frame: its first byte is the frame's first byte, key when forced.
class FakeEncoder final : public H264Encoder {
 public:
  explicit FakeEncoder(EncoderLog& log) : log_(log) {}
  ~FakeEncoder() override {
    const std::lock_guard lock(log_.mutex);
    ++log_.closed;
  }
  bool encode(const Nv12Frame& frame, std::vector<EncodedUnit>& units) override {
    const std::lock_guard lock(log_.mutex);
    log_.encoded_timestamps.push_back(frame.timestamp_us);
    // The count spans every FakeEncoder on this log and includes this call, so `failing_encode =
    // 2` fails the second encode overall; the default 0 never matches because the size is at least
    // 1 here.
    if (static_cast<int>(log_.encoded_timestamps.size()) == log_.failing_encode) return false;
    // `exchange` hands out the pending key mark and clears it, so only the unit right after
    // `force_keyframe` is key; an empty frame yields byte 0.
    units.push_back({{frame.data.empty() ? std::uint8_t{0} : frame.data[0]},
                     static_cast<std::int64_t>(frame.timestamp_us),
                     std::exchange(is_key_next_, false)});
    return true;
  }
  void force_keyframe() override {
    const std::lock_guard lock(log_.mutex);
    ++log_.forced_keyframes;
    is_key_next_ = true;
  }
  void set_bitrate(std::uint32_t bitrate_bps) override {
    const std::lock_guard lock(log_.mutex);
    log_.bitrates.push_back(bitrate_bps);
  }

 private:
  EncoderLog& log_;
  // Per instance: a newly opened encoder starts with no key pending.
  bool is_key_next_ = false;
};

// The factory logs each attempt by name, then either refuses with null or logs the config and
// returns a FakeEncoder writing to the same log; `log` is captured by reference and must outlive
// the loop.
EncoderCandidate candidate(std::string name, EncoderLog& log, bool opens) {
  return {name,
          [name, &log, opens](const EncoderConfig& config) -> std::unique_ptr<H264Encoder> {
            const std::lock_guard lock(log.mutex);
            log.attempts.push_back(name);
            if (!opens) return nullptr;
            log.opened.push_back({name, config});
            return std::make_unique<FakeEncoder>(log);
          }};
}

// Opens an encoder that fails on every frame, as a device that takes the settings and then
// refuses the work.
EncoderCandidate broken_candidate(std::string name, EncoderLog& log) {
  // It logs nothing on encode, so its failures show only in `attempts` and in the loop's result.
  struct BrokenEncoder final : H264Encoder {
    bool encode(const Nv12Frame&, std::vector<EncodedUnit>&) override { return false; }
    void force_keyframe() override {}
    void set_bitrate(std::uint32_t) override {}
  };
  return {name,
          [name, &log](const EncoderConfig&) -> std::unique_ptr<H264Encoder> {
            const std::lock_guard lock(log.mutex);
            log.attempts.push_back(name);
            return std::make_unique<BrokenEncoder>();
          }};
}

// The NV12 size is luma width×height plus half as much chroma: 64×48 gives 3072 × 3 / 2 = 4608
// bytes, all `first_byte`. Widening to size_t before multiplying keeps large sizes from
// overflowing 32 bits.
Nv12Frame frame(std::uint32_t width, std::uint32_t height, std::uint8_t first_byte,
                std::uint64_t timestamp_us) {
  Nv12Frame made{std::vector<std::uint8_t>(std::size_t{width} * height * 3 / 2, first_byte), width,
                 height, timestamp_us};
  return made;
}

class ShareEncoderTest : public ::testing::Test {
 protected:
  // Starts the loop on a thread of the test, with the given candidates.
  void start(std::vector<EncoderCandidate> candidates, std::uint32_t bitrate = 2'500'000) {
    // Each start makes a new channel: the receiver goes to the loop, the sender stays with the
    // test.
    auto [sender, receiver] = FrameChannel::create();
    sender_ = std::move(sender);
    ShareEncoderArgs args{std::move(receiver), source_, stop_, 30, bitrate, std::move(candidates)};
    // `launch::async` forces a thread of its own; the future yields nullopt on an ordinary end, or
    // the failure text.
    result_ = std::async(std::launch::async, run_share_encoder, std::move(args));
  }
  // Sends a frame and waits until the encoder has taken it off the queue.
  void send(Nv12Frame frame, std::size_t expected_pushes) {
    ASSERT_TRUE(sender_.try_send(std::move(frame)));
    // The count is cumulative since start, so callers pass the running total of pushes they
    // expect.
    ASSERT_TRUE(source_->wait_for_pushed(expected_pushes));
  }
  std::optional<std::string> finish() {
    // Replacing the sender with an empty one closes the channel, which ends the loop; the
    // ten-second wait bounds a hung loop before `get`.
    sender_ = FrameSender();
    EXPECT_EQ(result_.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    return result_.get();
  }

  EncoderLog log_;
  std::shared_ptr<RecordingVideoSource> source_ = std::make_shared<RecordingVideoSource>();
  std::shared_ptr<ShareStopFlag> stop_ = std::make_shared<ShareStopFlag>();
  FrameSender sender_;
  std::future<std::optional<std::string>> result_;
};

TEST(ResendTest, SendsAStillPictureAgainOnlyAfterMoreThanNineTenthsOfASecond) {
  // The bound is strict: exactly 900 ms is not yet due, one nanosecond more is.
  EXPECT_FALSE(is_resend_due(std::chrono::nanoseconds(900'000'000)));
  EXPECT_TRUE(is_resend_due(std::chrono::nanoseconds(900'000'001)));
  EXPECT_FALSE(is_resend_due(milliseconds(250)));
}

TEST_F(ShareEncoderTest, TriesTheCandidatesInOrderAndStartsWithAKeyFrame) {
  // `hardware` refuses and `software` opens, so `spare` must never be tried.
  start({candidate("hardware", log_, false), candidate("software", log_, true),
         candidate("spare", log_, true)});
  send(frame(64, 48, 1, 1000), 1);
  send(frame(64, 48, 2, 2000), 2);
  EXPECT_EQ(finish(), std::nullopt);
  EXPECT_EQ(log_.attempts, (std::vector<std::string>{"hardware", "software"}));
  ASSERT_EQ(log_.opened.size(), 1u);
  EXPECT_EQ(log_.opened[0].config.width, 64u);
  EXPECT_EQ(log_.opened[0].config.height, 48u);
  EXPECT_EQ(log_.opened[0].config.fps, 30u);
  EXPECT_EQ(log_.opened[0].config.bitrate_bps, 2'500'000u);
  const auto pushed = source_->pushed();
  ASSERT_EQ(pushed.size(), 2u);
  // Only the first unit from a fresh encoder is key; the next is delta.
  EXPECT_EQ(pushed[0].info.frame_type, NativeVideoSource::FrameType::kKey);
  EXPECT_EQ(pushed[1].info.frame_type, NativeVideoSource::FrameType::kDelta);
  EXPECT_EQ(pushed[0].info.codec, NativeVideoSource::Codec::kH264);
  EXPECT_EQ(pushed[0].width, 64u);
  // The payload is the frame's first byte, echoed by the fake.
  EXPECT_EQ(pushed[1].bytes, std::vector<std::uint8_t>{2});
  // Wall-clock microseconds of the push.
  const auto now_us = std::chrono::duration_cast<std::chrono::microseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  // The push is stamped with wall-clock time, not with the frame's 2000 µs; the tolerance 10e6 µs
  // is ten seconds.
  EXPECT_NEAR(static_cast<double>(pushed[1].info.timestamp_us), static_cast<double>(now_us), 10e6);
  EXPECT_TRUE(stop_->is_raised()) << "the closed queue ends the share";
}

TEST_F(ShareEncoderTest, EndsWithoutAnyEncoderAndRaisesTheFlag) {
  start({candidate("hardware", log_, false), candidate("software", log_, false)});
  // Plain `try_send`, because with no encoder nothing is ever pushed to wait for.
  ASSERT_TRUE(sender_.try_send(frame(64, 48, 1, 0)));
  ASSERT_EQ(result_.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // With every candidate only returning null, the text is the bare constant, with nothing
  // appended.
  EXPECT_EQ(result_.get(), std::string(kNoH264EncoderText));
  EXPECT_TRUE(stop_->is_raised());
  EXPECT_TRUE(source_->pushed().empty());
}

TEST_F(ShareEncoderTest, FollowsTheRateByTheTenthRule) {
  start({candidate("software", log_, true)});
  send(frame(64, 48, 1, 0), 1);
  // 2.4 Mbps against the starting 2.5 Mbps is a 4 % move, under a tenth.
  source_->set_rate({true, 2'400'000});  // a small move: nothing changes
  send(frame(64, 48, 2, 1), 2);
  // A large drop: the running encoder gets 150'000 (per `bitrates` below), not the requested
  // 100'000.
  source_->set_rate({true, 100'000});
  send(frame(64, 48, 3, 2), 3);
  // A new size opens a new encoder at the adapted rate, again with a key frame.
  send(frame(32, 32, 4, 3), 4);
  EXPECT_EQ(finish(), std::nullopt);
  const auto pushed = source_->pushed();
  EXPECT_EQ(pushed[1].info.frame_type, NativeVideoSource::FrameType::kDelta);
  EXPECT_EQ(pushed[2].info.frame_type, NativeVideoSource::FrameType::kDelta);
  EXPECT_EQ(pushed[3].info.frame_type, NativeVideoSource::FrameType::kKey);
  EXPECT_EQ(pushed[3].width, 32u);
  EXPECT_EQ(log_.bitrates, std::vector<std::uint32_t>{150'000});
  ASSERT_EQ(log_.opened.size(), 2u);
  EXPECT_EQ(log_.opened[1].config.bitrate_bps, 100'000u);
  // Two closes: the 64×48 encoder replaced on the size change, then the 32×32 one at the end.
  EXPECT_EQ(log_.closed, 2);
}

TEST_F(ShareEncoderTest, AnswersAKeyFrameRequestAtOnceWithTheLastPicture) {
  start({candidate("software", log_, true)});
  send(frame(64, 48, 5, 7'000), 1);
  // No new frame comes: the request is answered with the picture there is.
  source_->request_keyframe();
  // The second push comes with no new frame sent, from the request alone.
  ASSERT_TRUE(source_->wait_for_pushed(2));
  // The sender is still open, so the flag is what ends the loop here.
  stop_->raise();
  EXPECT_EQ(finish(), std::nullopt);
  const auto pushed = source_->pushed();
  EXPECT_EQ(pushed[1].info.frame_type, NativeVideoSource::FrameType::kKey);
  EXPECT_EQ(pushed[1].bytes, std::vector<std::uint8_t>{5});
  // Sooner than a still picture's own re-send, which waits more than 0.9 s.
  const std::lock_guard lock(log_.mutex);
  ASSERT_GE(log_.encoded_timestamps.size(), 2u);
  // The re-encode is stamped under 907'000 µs, earlier than a still-picture resend would be.
  EXPECT_LT(log_.encoded_timestamps[1], 7'000u + 900'000u);
}

TEST_F(ShareEncoderTest, AStormOfKeyFrameRequestsGivesAFewKeyFramesASecondAndAnswersTheLast) {
  using std::chrono::system_clock;
  start({candidate("software", log_, true)});
  send(frame(64, 48, 5, 0), 1);
  // A viewer that subscribes and unsubscribes 20 times a second, for 1.5 s, while the picture
  // moves (40 frames a second) and then while it stands still.
  const auto storm_began = std::chrono::steady_clock::now();
  // Wall-clock microseconds, the same clock the pushed units are stamped with.
  std::uint64_t last_request_us = 0;
  // Thirty rounds of two 25 ms sleeps make 1.5 s. The first 20 rounds send a frame per half, 40
  // frames a second for one second, then 0.5 s with no frames.
  for (int i = 0; i < 30; ++i) {
    last_request_us =
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                       system_clock::now().time_since_epoch())
                                       .count());
    source_->request_keyframe();
    for (int half = 0; half < 2; ++half) {
      // The result is ignored: a full queue may drop frames, which this test does not count.
      if (i < 20) sender_.try_send(frame(64, 48, 6, static_cast<std::uint64_t>(i)));
      std::this_thread::sleep_for(milliseconds(25));
    }
  }
  const auto storm = std::chrono::steady_clock::now() - storm_began;
  // The last request may wait for its turn; then it is answered.
  const auto answered_last = [&] {
    for (const auto& unit : source_->pushed()) {
      if (unit.info.frame_type == NativeVideoSource::FrameType::kKey &&
          unit.info.timestamp_us >= last_request_us) {
        return true;
      }
    }
    return false;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!answered_last() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(milliseconds(10));
  }
  stop_->raise();
  EXPECT_EQ(finish(), std::nullopt);
  EXPECT_TRUE(answered_last());
  std::size_t requested_keyframes = 0;
  const auto pushed = source_->pushed();
  // Starts at 1 to skip the key frame that opens the encoder.
  for (std::size_t i = 1; i < pushed.size(); ++i) {
    if (pushed[i].info.frame_type == NativeVideoSource::FrameType::kKey) ++requested_keyframes;
  }
  // One per interval over the storm, one more for the request still waiting at its end.
  const auto most = static_cast<std::size_t>(storm / kMinRequestedKeyframeInterval) + 2;
  EXPECT_GE(requested_keyframes, 2u);
  EXPECT_LE(requested_keyframes, most)
      << "over " << std::chrono::duration<double>(storm).count() << " s";
}

TEST_F(ShareEncoderTest, AFailedFrameTearsTheEncoderDownAndTheNextFrameOpensANewOne) {
  // The second encode of the test fails, whichever encoder is running.
  log_.failing_encode = 2;
  start({candidate("software", log_, true)});
  send(frame(64, 48, 1, 0), 1);
  // Frame 2 fails to encode and pushes nothing, so there is no push count to wait for.
  ASSERT_TRUE(sender_.try_send(frame(64, 48, 2, 1)));
  // Frame 3 needs a new encoder and is only the second push; it comes out key.
  send(frame(64, 48, 3, 2), 2);
  EXPECT_EQ(finish(), std::nullopt);
  EXPECT_EQ(log_.opened.size(), 2u);
  const auto pushed = source_->pushed();
  EXPECT_EQ(pushed[1].bytes, std::vector<std::uint8_t>{3});
  EXPECT_EQ(pushed[1].info.frame_type, NativeVideoSource::FrameType::kKey);
}

TEST_F(ShareEncoderTest, AnEncoderThatFailsItsFirstFrameIsPassedOverForTheNextOne) {
  start({broken_candidate("hardware", log_), candidate("software", log_, true)});
  ASSERT_TRUE(sender_.try_send(frame(64, 48, 1, 0)));
  send(frame(64, 48, 2, 1), 1);
  // The size change opens again, and the log shows `hardware` is passed over rather than tried a
  // second time.
  send(frame(32, 32, 3, 2), 2);
  EXPECT_EQ(finish(), std::nullopt);
  EXPECT_EQ(log_.attempts, (std::vector<std::string>{"hardware", "software", "software"}));
  EXPECT_EQ(source_->pushed()[0].info.frame_type, NativeVideoSource::FrameType::kKey);
}

TEST_F(ShareEncoderTest, EndsWhenEveryEncoderFailsItsFirstFrame) {
  start({broken_candidate("hardware", log_)});
  ASSERT_TRUE(sender_.try_send(frame(64, 48, 1, 0)));
  // A second frame still gives no new attempt: with its one candidate failed, the loop ends.
  ASSERT_TRUE(sender_.try_send(frame(64, 48, 2, 1)));
  ASSERT_EQ(result_.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(result_.get(), std::string(kNoH264EncoderText) + " (hardware: failed on its first frame)");
  EXPECT_EQ(log_.attempts, std::vector<std::string>{"hardware"});
}

TEST_F(ShareEncoderTest, EndsSayingWhatEachEncoderThereSaid) {
  // The candidate answers with an `EncoderOpening` instead of an encoder. Holding it in a
  // shared_ptr keeps the lambda copyable and lets every call rebuild a fresh opening from
  // `is_absent` and `error`.
  const auto saying = [](std::string name, EncoderOpening opening) {
    auto shared = std::make_shared<EncoderOpening>(std::move(opening));
    return EncoderCandidate{std::move(name), [shared](const EncoderConfig&) {
                              EncoderOpening copy = shared->is_absent ? EncoderOpening::absent(shared->error)
                                                                      : EncoderOpening::refused(shared->error);
                              return copy;
                            }};
  };
  start({saying("gpu", EncoderOpening::absent("no GPU render node")),
         saying("software", EncoderOpening::refused("bitrate not specified")),
         saying("other", EncoderOpening::refused("it refused the settings"))},
        1);
  ASSERT_TRUE(sender_.try_send(frame(64, 48, 1, 0)));
  ASSERT_EQ(result_.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(result_.get(),
            std::string(kNoH264EncoderText) + " (software: bitrate not specified; other: it refused the settings)");
  // The same text is stored on the stop flag as its failure.
  EXPECT_EQ(stop_->failure(), std::string(kNoH264EncoderText) +
                                  " (software: bitrate not specified; other: it refused the settings)");
}

TEST_F(ShareEncoderTest, SendsTheLastPictureAgainWhileNothingNewComes) {
  start({candidate("software", log_, true)});
  send(frame(64, 48, 5, 7'000), 1);
  // About a second later the same picture goes out again, later in time.
  ASSERT_TRUE(source_->wait_for_pushed(2, std::chrono::seconds(5)));
  stop_->raise();
  EXPECT_EQ(finish(), std::nullopt);
  const auto pushed = source_->pushed();
  EXPECT_EQ(pushed[1].bytes, std::vector<std::uint8_t>{5});
  const std::lock_guard lock(log_.mutex);
  ASSERT_GE(log_.encoded_timestamps.size(), 2u);
  // A still-picture resend is stamped more than 0.9 s after the original 7'000 µs.
  EXPECT_GT(log_.encoded_timestamps[1], 7'000u + 900'000u);
}

TEST_F(ShareEncoderTest, EndsOnTheStopFlagWhileNoFrameComes) {
  start({candidate("software", log_, true)});
  stop_->raise();
  ASSERT_EQ(result_.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(result_.get(), std::nullopt);
  // No candidate is tried when no frame ever arrived.
  EXPECT_TRUE(log_.attempts.empty());
}

// Whether a thread of this process carries the name.
bool has_thread_named(const std::string& name) {
  // Linux procfs: each entry under /proc/self/task is one thread, and its `comm` file holds the
  // thread's name.
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    if (std::getline(comm, line) && line == name) return true;
  }
  return false;
}

TEST_F(ShareEncoderTest, TheNamedThreadRaisesTheFlagWhenTheQueueCloses) {
  auto [sender, receiver] = FrameChannel::create();
  // Empty candidate list; nullopt means the thread was started.
  EXPECT_EQ(start_share_encoder_thread(
                ShareEncoderArgs{std::move(receiver), source_, stop_, 30, 1'000'000, {}}),
            std::nullopt);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!has_thread_named("share-encoder") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(milliseconds(10));
  }
  EXPECT_TRUE(has_thread_named("share-encoder"));
  // Dropping the only sender closes the queue; with no frame ever sent, the flag must still be
  // raised.
  sender = FrameSender();
  // Shares its deadline with the name wait above, so both waits together are bounded by ten
  // seconds.
  while (!stop_->is_raised() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(milliseconds(10));
  }
  EXPECT_TRUE(stop_->is_raised());
}

}  // namespace
}  // namespace velmora::share
