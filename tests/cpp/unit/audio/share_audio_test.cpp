// The sound path of a share without a sound server: whose sound is taken, how packets become
// 10 ms blocks, how the thread's loop waits and stops, and how several streams are mixed.
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <future>
#include <thread>
#include <map>
#include <mutex>
#include <vector>

#include "share/audio/audio_target.h"
#include "share/audio/pcm_byte_queue.h"
#include "share/audio/share_audio.h"
#include "share/audio/stream_mixer.h"

namespace velmora::share {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kOwnPid = 4242;

// A window whose process cannot be known shares no sound: everything but us would put other
// programs' sound into the stream as the window's.
TEST(AudioTargetTest, WindowSharesItsApplicationAScreenAllButUsAndAnUnknownWindowNothing) {
  const std::map<std::uint32_t, std::uint32_t> processes{{77, 1234}, {4294967295U, 99}};
  const WindowProcessLookup lookup = [&](std::uint32_t window) -> std::optional<std::uint32_t> {
    const auto found = processes.find(window);
    if (found == processes.end()) return std::nullopt;
    return found->second;
  };
  const AudioTarget everything_but_us{kOwnPid, LoopbackMode::kExcludeTargetTree};
  const std::optional<AudioTarget> nothing;
  const struct {
    const char* source;
    std::optional<AudioTarget> expected;
  } cases[] = {
      {"window:77", AudioTarget{1234, LoopbackMode::kIncludeTargetTree}},
      {"window:+77", AudioTarget{1234, LoopbackMode::kIncludeTargetTree}},
      {"window:4294967295", AudioTarget{99, LoopbackMode::kIncludeTargetTree}},
      // A window that has gone, or whose process is unknown.
      {"window:78", nothing},
      // Too large, empty or not decimal: window 0, which has no process.
      {"window:4294967296", nothing},
      {"window:", nothing},
      {"window:7a", nothing},
      {"window:-77", nothing},
      {"screen:77", everything_but_us},
      {"Window:77", everything_but_us},
      {"window", everything_but_us},
      {"", everything_but_us},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(choose_audio_target(c.source, lookup, kOwnPid), c.expected) << c.source;
  }
}

std::vector<std::uint8_t> counting_bytes(std::size_t count, std::uint8_t first = 0) {
  std::vector<std::uint8_t> bytes(count);
  for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<std::uint8_t>(first + i);
  return bytes;
}

TEST(PcmByteQueueTest, CutsWholeBlocksAndKeepsTheRemainder) {
  PcmByteQueue queue;
  AudioBlock block;
  // 441 frames: no block yet.
  queue.append(counting_bytes(1764));
  EXPECT_FALSE(queue.take_block(block));
  queue.append(counting_bytes(156 + 1920 + 10, 1764 % 256));
  ASSERT_TRUE(queue.take_block(block));
  // Little-endian, left first: bytes 0,1 → 0x0100; bytes 2,3 → 0x0302.
  EXPECT_EQ(block.samples[0], 0x0100);
  EXPECT_EQ(block.samples[1], 0x0302);
  EXPECT_EQ(block.samples[959], 0x7F7E);  // bytes 1918 and 1919
  EXPECT_EQ(block.sample_rate, 48000U);
  EXPECT_EQ(block.channels, 2U);
  EXPECT_EQ(block.frames_per_channel, 480U);
  EXPECT_TRUE(queue.take_block(block));
  EXPECT_FALSE(queue.take_block(block));
  EXPECT_EQ(queue.size(), 10U);
}

TEST(PcmByteQueueTest, SilenceKeepsItsLengthAsZeros) {
  PcmByteQueue queue;
  AudioBlock block;
  block.samples.fill(7);
  queue.append_silence(1920);
  ASSERT_TRUE(queue.take_block(block));
  for (const std::int16_t sample : block.samples) ASSERT_EQ(sample, 0);
}

// A capture that plays a script of wake-ups, then reports time-outs.
class ScriptedCapture final : public LoopbackCapture {
 public:
  struct Step {
    LoopbackPacket::Status status;
    std::vector<std::uint8_t> bytes;
    bool is_silent = false;
    std::string error = {};
  };
  explicit ScriptedCapture(std::deque<Step> steps) : steps_(std::move(steps)) {}

  LoopbackPacket wait_for_packet(std::chrono::milliseconds timeout) override {
    timeouts.push_back(timeout);
    if (steps_.empty()) return LoopbackPacket::timed_out();
    current_ = std::move(steps_.front());
    steps_.pop_front();
    return {current_.status, current_.bytes, current_.is_silent, current_.error};
  }

  std::vector<std::chrono::milliseconds> timeouts;

 private:
  std::deque<Step> steps_;
  Step current_;
};

class RecordingSource final : public NativeAudioSource {
 public:
  void capture_frame(const AudioBlock& block) override {
    blocks.push_back(block);
    if (on_block) on_block(blocks.size());
  }
  std::vector<AudioBlock> blocks;
  std::function<void(std::size_t)> on_block;
};

TEST(RunShareAudioTest, HandsOverEveryWholeBlockAndStopsBeforeTheNextWait) {
  using Status = LoopbackPacket::Status;
  ScriptedCapture capture({
      {Status::kTimedOut, {}},
      {Status::kReady, counting_bytes(1764)},
      {Status::kReady, std::vector<std::uint8_t>(156 + 1920, 0)},
      {Status::kReady, std::vector<std::uint8_t>(1920, 1), /*is_silent=*/true},
      {Status::kReady, std::vector<std::uint8_t>(3 * 1920, 0)},
      {Status::kReady, std::vector<std::uint8_t>(1920, 0)},
  });
  ShareStopFlag stop;
  RecordingSource source;
  // Raised while the fourth block is being handed over: the fifth still goes, then no more waits.
  source.on_block = [&](std::size_t count) {
    if (count == 4) stop.raise();
  };
  run_share_audio(capture, stop, source);
  EXPECT_EQ(source.blocks.size(), 6U);
  EXPECT_EQ(capture.timeouts.size(), 5U);
  for (const auto timeout : capture.timeouts) EXPECT_EQ(timeout, 200ms);
  // The silent packet arrived as zeros even though its bytes were not.
  for (const std::int16_t sample : source.blocks[2].samples) ASSERT_EQ(sample, 0);
}

TEST(RunShareAudioTest, AFailedCaptureEndsTheLoopWithItsErrorWithoutTouchingTheFlag) {
  using Status = LoopbackPacket::Status;
  ScriptedCapture capture({{Status::kReady, std::vector<std::uint8_t>(1920, 0)},
                           {Status::kFailed, {}, false, "the sound server went away"}});
  ShareStopFlag stop;
  RecordingSource source;
  EXPECT_EQ(run_share_audio(capture, stop, source), "the sound server went away");
  EXPECT_EQ(source.blocks.size(), 1U);
  EXPECT_FALSE(stop.is_raised());
}

TEST(RunShareAudioTest, ARaisedFlagIsSeenWhileNothingPlays) {
  ScriptedCapture capture({});
  ShareStopFlag stop;
  RecordingSource source;
  source.on_block = nullptr;
  std::thread raiser([&] {
    std::this_thread::sleep_for(20ms);
    stop.raise();
  });
  // The scripted capture times out at once, so the loop spins on the flag until it is raised.
  EXPECT_EQ(run_share_audio(capture, stop, source), std::nullopt);
  raiser.join();
  EXPECT_TRUE(source.blocks.empty());
}

TEST(StartShareAudioTest, ACaptureThatCannotOpenEndsOnlyTheSoundAndTheUserIsTold) {
  auto stop = std::make_shared<ShareStopFlag>();
  auto source = std::make_shared<RecordingSource>();
  std::promise<AudioTarget> opened_for;
  auto opened = opened_for.get_future();
  std::promise<void> ended;
  auto thread_ended = ended.get_future();
  // Set when the last holder of the opener, the thread, lets go of it.
  std::shared_ptr<void> signal(nullptr, [&ended](void*) { ended.set_value(); });
  const AudioTarget target{77, LoopbackMode::kIncludeTargetTree};
  std::promise<std::string> told;
  auto notice = told.get_future();
  const auto error = start_share_audio(
      [&opened_for, signal](const AudioTarget& t) -> std::variant<std::unique_ptr<LoopbackCapture>, std::string> {
        opened_for.set_value(t);
        return std::string("no sound server");
      },
      target, stop, source, [&told](const std::string& text) { told.set_value(text); });
  EXPECT_FALSE(error.has_value());
  ASSERT_EQ(opened.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(opened.get(), target);
  signal.reset();
  // A capture that cannot open ends the thread, and with it only the sound.
  EXPECT_EQ(thread_ended.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(stop->is_raised());
  ASSERT_EQ(notice.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(notice.get(), "Звук не транслируется: no sound server");
}

// The sound server going away mid-share ends the sound; the user hears of it once. A capture that
// ends because the share ended tells nothing.
TEST(StartShareAudioTest, ACaptureThatFailsMidShareTellsTheUserUnlessTheShareEnded) {
  for (const bool is_share_ending : {false, true}) {
    auto stop = std::make_shared<ShareStopFlag>();
    auto source = std::make_shared<RecordingSource>();
    std::promise<void> ended;
    auto thread_ended = ended.get_future();
    std::shared_ptr<void> signal(nullptr, [&ended](void*) { ended.set_value(); });
    std::vector<std::string> notices;
    std::mutex mutex;
    const auto error = start_share_audio(
        [signal, stop, is_share_ending](const AudioTarget&) -> std::variant<std::unique_ptr<LoopbackCapture>, std::string> {
          using Status = LoopbackPacket::Status;
          if (is_share_ending) stop->raise();
          return std::make_unique<ScriptedCapture>(std::deque<ScriptedCapture::Step>{
              {Status::kReady, std::vector<std::uint8_t>(1920, 0)},
              {Status::kFailed, {}, false, "the sound server closed the connection"}});
        },
        AudioTarget{77, LoopbackMode::kIncludeTargetTree}, stop, source, [&](const std::string& text) {
          const std::lock_guard lock(mutex);
          notices.push_back(text);
        });
    ASSERT_FALSE(error.has_value());
    signal.reset();
    ASSERT_EQ(thread_ended.wait_for(5s), std::future_status::ready);
    const std::lock_guard lock(mutex);
    if (is_share_ending) {
      EXPECT_TRUE(notices.empty());
    } else {
      EXPECT_EQ(notices, std::vector<std::string>{"Звук трансляции прервался: the sound server closed the connection"});
    }
    EXPECT_FALSE(stop->is_raised() && !is_share_ending);
  }
}

// --- Mixing ---

using Clock = StreamMixer::Clock;

std::vector<std::uint8_t> frames_of(std::size_t frames, std::int16_t left, std::int16_t right) {
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i < frames; ++i) {
    for (const std::int16_t sample : {left, right}) {
      const auto value = static_cast<std::uint16_t>(sample);
      bytes.push_back(static_cast<std::uint8_t>(value & 0xFF));
      bytes.push_back(static_cast<std::uint8_t>(value >> 8));
    }
  }
  return bytes;
}

std::vector<std::int16_t> samples_of(const std::vector<std::uint8_t>& bytes) {
  std::vector<std::int16_t> samples;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    samples.push_back(static_cast<std::int16_t>(static_cast<std::uint16_t>(bytes[i] | (bytes[i + 1] << 8))));
  }
  return samples;
}

TEST(StreamMixerTest, NoStreamMeansNoBlock) {
  StreamMixer mixer;
  std::vector<std::uint8_t> out;
  const auto t0 = Clock::now();
  EXPECT_EQ(mixer.mix_due(t0 + 1s, out), 0U);
  EXPECT_FALSE(mixer.next_due());
  mixer.push(1, frames_of(960, 5, 5), t0);  // an unknown stream is ignored
  EXPECT_EQ(mixer.mix_due(t0 + 1s, out), 0U);
}

TEST(StreamMixerTest, OneStreamWaitsFor20MsThenPassesThroughOneBlockPer10Ms) {
  StreamMixer mixer;
  std::vector<std::uint8_t> out;
  const auto t0 = Clock::now();
  mixer.add_stream(1);
  mixer.push(1, frames_of(480, 100, -100), t0);
  EXPECT_EQ(mixer.mix_due(t0 + 50ms, out), 0U) << "10 ms buffered is not enough to start";
  mixer.push(1, frames_of(480, 200, -200), t0 + 10ms);
  ASSERT_EQ(mixer.next_due(), t0 + 10ms);
  EXPECT_EQ(mixer.mix_due(t0 + 15ms, out), 1U);
  EXPECT_EQ(mixer.mix_due(t0 + 19ms, out), 0U);
  EXPECT_EQ(mixer.mix_due(t0 + 20ms, out), 1U);
  const auto samples = samples_of(out);
  ASSERT_EQ(samples.size(), 1920U);
  EXPECT_EQ(samples[0], 100);
  EXPECT_EQ(samples[1], -100);
  EXPECT_EQ(samples[960], 200);
  EXPECT_EQ(samples[961], -200);
}

TEST(StreamMixerTest, StreamsAreSummedWithSaturation) {
  StreamMixer mixer;
  std::vector<std::uint8_t> out;
  const auto t0 = Clock::now();
  for (std::uint32_t id : {1U, 2U, 3U}) mixer.add_stream(id);
  mixer.push(1, frames_of(960, 30000, -30000), t0);
  mixer.push(2, frames_of(960, 30000, -30000), t0);
  mixer.push(3, frames_of(960, -5, 7), t0);
  ASSERT_EQ(mixer.mix_due(t0, out), 1U);
  const auto samples = samples_of(out);
  EXPECT_EQ(samples[0], 32767);
  EXPECT_EQ(samples[1], -32768);
  mixer.remove_stream(1);
  mixer.remove_stream(2);
  out.clear();
  ASSERT_EQ(mixer.mix_due(t0 + 10ms, out), 1U);
  EXPECT_EQ(samples_of(out)[0], -5);
  EXPECT_EQ(samples_of(out)[1], 7);
}

TEST(StreamMixerTest, AStreamThatRunsDryGivesSilenceUntilItHas20MsAgain) {
  StreamMixer mixer;
  std::vector<std::uint8_t> out;
  const auto t0 = Clock::now();
  mixer.add_stream(1);
  mixer.push(1, frames_of(960 + 100, 9, 9), t0);
  EXPECT_EQ(mixer.mix_due(t0 + 30ms, out), 4U);
  auto samples = samples_of(out);
  EXPECT_EQ(samples[0], 9);
  EXPECT_EQ(samples[2 * 960 + 2 * 99], 9);  // the 100 frames of the third block
  EXPECT_EQ(samples[2 * 960 + 2 * 100], 0);
  for (std::size_t i = 3 * 960; i < samples.size(); ++i) ASSERT_EQ(samples[i], 0);
  // 10 ms more is not enough to come back.
  out.clear();
  mixer.push(1, frames_of(480, 4, 4), t0 + 35ms);
  mixer.mix_due(t0 + 40ms, out);
  for (const auto sample : samples_of(out)) ASSERT_EQ(sample, 0);
  mixer.push(1, frames_of(480, 4, 4), t0 + 45ms);
  out.clear();
  mixer.mix_due(t0 + 50ms, out);
  EXPECT_EQ(samples_of(out)[0], 4);
  // Removing the last stream stops the clock: no more blocks at all.
  mixer.remove_stream(1);
  out.clear();
  EXPECT_EQ(mixer.mix_due(t0 + 1s, out), 0U);
}

TEST(StreamMixerTest, DelayStaysBoundedWhenTheReaderOrAStreamRunsAhead) {
  StreamMixer mixer;
  std::vector<std::uint8_t> out;
  const auto t0 = Clock::now();
  mixer.add_stream(1);
  // A whole second at once: only the newest 100 ms are kept.
  std::vector<std::uint8_t> second;
  for (int ms = 0; ms < 1000; ++ms) {
    const auto piece = frames_of(48, static_cast<std::int16_t>(ms), 0);
    second.insert(second.end(), piece.begin(), piece.end());
  }
  mixer.push(1, second, t0);
  // A reader that comes back after 500 ms does not get 50 blocks in a burst.
  EXPECT_LE(mixer.mix_due(t0 + 500ms, out), 11U);
  EXPECT_EQ(samples_of(out)[0], 900);
  // Nor after 5 s, by when a second without new sound has stopped the blocks altogether.
  out.clear();
  EXPECT_EQ(mixer.mix_due(t0 + 5s, out), 0U);
}

// A player that pauses keeps its stream open and delivers nothing, or only zeros: a second after
// the last sound of every stream, no more blocks are made, until a stream sounds again.
TEST(StreamMixerTest, SilenceIsNotSentOnceEveryStreamHasBeenSilentForASecond) {
  StreamMixer mixer;
  std::vector<std::uint8_t> out;
  const auto t0 = Clock::now();
  mixer.add_stream(1);
  mixer.add_stream(2);
  // Stream 2 plays silence from the start: that alone starts nothing.
  mixer.push(2, frames_of(960, 0, 0), t0);
  EXPECT_FALSE(mixer.next_due());
  EXPECT_EQ(mixer.mix_due(t0 + 100ms, out), 0U);
  // Stream 1 sounds for 100 ms, then pauses; stream 2 goes on with zeros.
  std::size_t blocks = 0;
  auto now = t0;
  for (int step = 0; step < 10; ++step, now += 10ms) {
    mixer.push(1, frames_of(480, 300, 300), now);
    mixer.push(2, frames_of(480, 0, 0), now);
    blocks += mixer.mix_due(now, out);
  }
  const auto last_sound = now - 10ms;
  for (; now < last_sound + StreamMixer::kIdleAfter; now += 10ms) {
    mixer.push(2, frames_of(480, 0, 0), now);
    blocks += mixer.mix_due(now, out);
  }
  // The paused second still went out, as silence after the sound.
  EXPECT_GE(blocks, 100U);
  const std::size_t sent = blocks;
  for (const auto end = now + 5s; now < end; now += 10ms) {
    mixer.push(2, frames_of(480, 0, 0), now);
    blocks += mixer.mix_due(now, out);
  }
  EXPECT_EQ(blocks, sent) << "silence kept being sent";
  EXPECT_FALSE(mixer.next_due());
  // Sound comes back: after 20 ms of it the blocks flow again, carrying it.
  out.clear();
  mixer.push(1, frames_of(960, 77, 77), now);
  EXPECT_EQ(mixer.mix_due(now, out), 1U);
  EXPECT_EQ(samples_of(out)[0], 77);
}

TEST(StreamMixerTest, BytesSplitInsideASampleAreJoined) {
  StreamMixer mixer;
  std::vector<std::uint8_t> out;
  const auto t0 = Clock::now();
  mixer.add_stream(1);
  auto bytes = frames_of(960, 0x1234, -2);
  mixer.push(1, std::span(bytes).first(3), t0);
  mixer.push(1, std::span(bytes).subspan(3), t0);
  ASSERT_EQ(mixer.mix_due(t0, out), 1U);
  EXPECT_EQ(samples_of(out)[0], 0x1234);
  EXPECT_EQ(samples_of(out)[1], -2);
  EXPECT_EQ(samples_of(out)[3], -2);
}

}  // namespace
}  // namespace velmora::share
