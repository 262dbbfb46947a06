// The sound of a share taken from a real PulseAudio daemon of the test's own: tones played by
// `paplay` in and outside a process tree, measured in the blocks the share's source receives.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <numbers>
#include <optional>
#include <thread>
#include <vector>

#include "platform/linux/pulse/pulse_loopback_capture.h"
#include "share/audio/share_audio.h"
#include "support/audio_blocks.h"
#include "support/child_process.h"
#include "support/private_pulse_server.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using share::AudioBlock;
using share::AudioTarget;
using share::LoopbackMode;
using testing::amplitude_at;
using testing::ChildProcess;
using testing::RecordingAudioSource;
using testing::sounding;
using testing::command_output;

enum class SampleFormat { kInt16, kFloat32 };

// A WAV file whose samples `sample_at(t)` gives (-1 to 1, `t` in seconds), the same on every channel.
template <typename SampleAt>
void write_wav(const std::filesystem::path& path, double seconds, SampleAt sample_at, std::uint32_t rate = 48000,
               std::uint16_t channels = 2, SampleFormat format = SampleFormat::kInt16) {
  const auto frames = static_cast<std::uint32_t>(seconds * rate);
  const std::uint16_t bytes_per_sample = format == SampleFormat::kInt16 ? 2 : 4;
  const std::uint32_t data_bytes = frames * channels * bytes_per_sample;
  std::ofstream out(path, std::ios::binary);
  auto put = [&](auto value) { out.write(reinterpret_cast<const char*>(&value), sizeof value); };
  out.write("RIFF", 4);
  put(static_cast<std::uint32_t>(36 + data_bytes));
  out.write("WAVEfmt ", 8);
  put(std::uint32_t{16});
  put(static_cast<std::uint16_t>(format == SampleFormat::kInt16 ? 1 : 3));
  put(channels);
  put(rate);
  put(static_cast<std::uint32_t>(rate * channels * bytes_per_sample));
  put(static_cast<std::uint16_t>(channels * bytes_per_sample));
  put(static_cast<std::uint16_t>(bytes_per_sample * 8));
  out.write("data", 4);
  put(data_bytes);
  for (std::uint32_t i = 0; i < frames; ++i) {
    const double value = sample_at(static_cast<double>(i) / rate);
    for (std::uint16_t c = 0; c < channels; ++c) {
      if (format == SampleFormat::kInt16) {
        put(static_cast<std::int16_t>(value * 32767));
      } else {
        put(static_cast<float>(value));
      }
    }
  }
}

// A sine tone as a WAV file.
void write_tone(const std::filesystem::path& path, double frequency_hz, double seconds,
                std::uint32_t rate = 48000, std::uint16_t channels = 2, SampleFormat format = SampleFormat::kInt16) {
  write_wav(
      path, seconds, [frequency_hz](double t) { return 0.25 * std::sin(2 * std::numbers::pi * frequency_hz * t); },
      rate, channels, format);
}

class PulseLoopbackTest : public ::testing::TestWithParam<testing::PrivatePulseServer::Kind> {
 protected:
  void SetUp() override {
    std::string error;
    server_ = testing::PrivatePulseServer::start(error, GetParam());
    ASSERT_NE(server_, nullptr) << error;
    tone_a_ = server_->folder() / "a.wav";
    tone_b_ = server_->folder() / "b.wav";
    write_tone(tone_a_, kToneA, kToneSeconds);
    write_tone(tone_b_, kToneB, kToneSeconds);
  }

  static std::size_t playing_streams() {
    const std::string list = command_output("pactl list short sink-inputs 2>/dev/null");
    return static_cast<std::size_t>(std::count(list.begin(), list.end(), '\n'));
  }
  static void wait_for_playing_streams(std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (playing_streams() < count && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
    ASSERT_GE(playing_streams(), count);
  }

  std::unique_ptr<share::LoopbackCapture> open(const AudioTarget& target) {
    auto opened = platform::pulse::PulseLoopbackCapture::open(target);
    if (auto* error = std::get_if<std::string>(&opened)) {
      ADD_FAILURE() << *error;
      return nullptr;
    }
    return std::move(std::get<std::unique_ptr<share::LoopbackCapture>>(opened));
  }

  // Runs the share's sound loop until `done` holds for what it handed over, or for `limit` at
  // most, and answers every block.
  template <typename Done>
  static std::vector<AudioBlock> record_until(share::LoopbackCapture& capture, Done done,
                                              std::chrono::milliseconds limit) {
    share::ShareStopFlag stop;
    RecordingAudioSource source;
    std::thread stopper([&] {
      const auto end = std::chrono::steady_clock::now() + limit;
      while (!done(source) && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(20ms);
      stop.raise();
    });
    share::run_share_audio(capture, stop, source);
    stopper.join();
    return source.blocks();
  }

  static std::vector<AudioBlock> record(share::LoopbackCapture& capture, std::chrono::milliseconds duration) {
    return record_until(capture, [](const RecordingAudioSource&) { return false; }, duration);
  }

  // Records until `wanted` blocks carry sound. How late the first sound comes depends on the
  // server and on how busy the machine is, so only a generous limit bounds the wait.
  static std::vector<AudioBlock> record_sounding(share::LoopbackCapture& capture, std::size_t wanted) {
    return record_until(
        capture, [wanted](const RecordingAudioSource& source) { return sounding(source.blocks()).size() >= wanted; },
        kLongestWait);
  }

  // Long enough for a null sink's first delivery to a new monitor stream, which comes about
  // 1.5 s late on a quiet machine.
  static constexpr auto kCaptureTime = 3000ms;
  // Tones play this long so that they still play however late a recording gets its sound.
  static constexpr double kToneSeconds = 30;
  static constexpr auto kLongestWait = 20s;
  static constexpr double kToneA = 440;
  static constexpr double kToneB = 1250;
  // A quarter of full scale, as written. A tone counts as taken above a tenth of that (a busy
  // machine leaves short gaps in the mix) and as left out below a hundredth.
  static constexpr double kPlayed = 0.25 * 32767;

  std::unique_ptr<testing::PrivatePulseServer> server_;
  std::filesystem::path tone_a_;
  std::filesystem::path tone_b_;
};

TEST_P(PulseLoopbackTest, IncludeModeTakesTheTargetsTreeAndNothingElse) {
  const std::string modules_before = command_output("pactl list short modules");
  // The target's sound comes from a child of the target process, as many players do it.
  ChildProcess target({"sh", "-c", "paplay --latency-msec=20 " + tone_a_.string() + "; true"});
  ChildProcess outside({"paplay", "--latency-msec=20", tone_b_.string()});
  wait_for_playing_streams(2);
  auto capture = open({static_cast<std::uint32_t>(target.pid()), LoopbackMode::kIncludeTargetTree});
  ASSERT_NE(capture, nullptr);
  const auto blocks = record_sounding(*capture, 100);
  const auto steady = sounding(blocks);
  ASSERT_GE(steady.size(), 50U);
  EXPECT_GT(amplitude_at(steady, kToneA), 0.1 * kPlayed);
  EXPECT_GT(amplitude_at(steady, kToneA, 1), 0.1 * kPlayed);
  EXPECT_LT(amplitude_at(steady, kToneB), 0.01 * kPlayed);
  // Nothing of the user's set-up changed.
  capture.reset();
  EXPECT_EQ(command_output("pactl list short modules"), modules_before);
}

TEST_P(PulseLoopbackTest, AStreamTheTargetStartsDuringTheShareIsTakenToo) {
  ChildProcess target({"sh", "-c", "sleep 0.6; paplay --latency-msec=20 " + tone_a_.string() + "; true"});
  ChildProcess outside({"paplay", "--latency-msec=20", tone_b_.string()});
  wait_for_playing_streams(1);
  auto capture = open({static_cast<std::uint32_t>(target.pid()), LoopbackMode::kIncludeTargetTree});
  ASSERT_NE(capture, nullptr);
  const auto blocks = record_sounding(*capture, 50);
  const auto late = sounding(blocks);
  ASSERT_GE(late.size(), 30U);
  EXPECT_GT(amplitude_at(late, kToneA), 0.1 * kPlayed);
  EXPECT_LT(amplitude_at(blocks, kToneB), 0.01 * kPlayed);
}

TEST_P(PulseLoopbackTest, ExcludeModeTakesEverythingButTheProgramsOwnTree) {
  // Stands for the program: the call's voices play from its child processes.
  ChildProcess program({"sh", "-c", "paplay --latency-msec=20 " + tone_a_.string() + "; true"});
  ChildProcess other({"paplay", "--latency-msec=20", tone_b_.string()});
  wait_for_playing_streams(2);
  auto capture = open({static_cast<std::uint32_t>(program.pid()), LoopbackMode::kExcludeTargetTree});
  ASSERT_NE(capture, nullptr);
  const auto steady = sounding(record_sounding(*capture, 100));
  ASSERT_GE(steady.size(), 50U);
  EXPECT_GT(amplitude_at(steady, kToneB), 0.1 * kPlayed);
  EXPECT_LT(amplitude_at(steady, kToneA), 0.01 * kPlayed);
}

TEST_P(PulseLoopbackTest, SoundInAnotherFormatArrivesConvertedNotGarbled) {
  const auto mono_float = server_->folder() / "mono.wav";
  write_tone(mono_float, 700, kToneSeconds, 22050, 1, SampleFormat::kFloat32);
  ChildProcess target({"sh", "-c", "sleep 0.3; paplay --latency-msec=20 " + mono_float.string()});
  auto capture = open({static_cast<std::uint32_t>(target.pid()), LoopbackMode::kIncludeTargetTree});
  ASSERT_NE(capture, nullptr);
  const auto steady = sounding(record_sounding(*capture, 100));
  ASSERT_GE(steady.size(), 50U);
  // Mono is played on both channels.
  EXPECT_GT(amplitude_at(steady, 700, 0), 0.1 * kPlayed);
  EXPECT_GT(amplitude_at(steady, 700, 1), 0.1 * kPlayed);
  EXPECT_LT(amplitude_at(steady, 1400), 0.02 * kPlayed);
}

TEST_P(PulseLoopbackTest, NothingPlayingHandsOverNothing) {
  ChildProcess quiet({"sleep", "10"});
  auto capture = open({static_cast<std::uint32_t>(quiet.pid()), LoopbackMode::kIncludeTargetTree});
  ASSERT_NE(capture, nullptr);
  EXPECT_TRUE(record(*capture, 600ms).empty());
}

// A player that falls silent but stays open (it plays zeros, as a paused game or a muted page
// does): a second after its last sound the share hands over no more blocks, where it used to send
// 10 ms of silence every 10 ms for as long as the stream stayed open.
TEST_P(PulseLoopbackTest, AStreamThatFallsSilentStopsTheBlocksASecondAfterItsLastSound) {
  const auto fading = server_->folder() / "fading.wav";
  write_wav(fading, 10, [](double t) { return t < 1 ? 0.25 * std::sin(2 * std::numbers::pi * kToneA * t) : 0.0; });
  ChildProcess target({"paplay", "--latency-msec=20", fading.string()});
  wait_for_playing_streams(1);
  auto capture = open({static_cast<std::uint32_t>(target.pid()), LoopbackMode::kIncludeTargetTree});
  ASSERT_NE(capture, nullptr);
  // Until 4 s after the first sound: 1 s of the tone, then 3 s of zeros.
  std::optional<std::chrono::steady_clock::time_point> first_sound;
  const auto blocks = record_until(
      *capture,
      [&](const RecordingAudioSource& source) {
        const auto now = std::chrono::steady_clock::now();
        if (!first_sound && !sounding(source.blocks()).empty()) first_sound = now;
        return first_sound && now - *first_sound > 4s;
      },
      kLongestWait);
  ASSERT_TRUE(first_sound.has_value()) << "the tone was never heard";
  const auto last_sounding =
      std::find_if(blocks.rbegin(), blocks.rend(), [](const AudioBlock& block) { return !sounding({block}).empty(); });
  const auto silent_after = static_cast<std::size_t>(last_sounding - blocks.rbegin());
  // About a second of silence (100 blocks) follows the tone, not the three seconds played.
  EXPECT_LE(silent_after, 150U) << blocks.size() << " blocks in all";
}

// The sound thread says why it ended, and the share tells the user so.
TEST_P(PulseLoopbackTest, TheServerGoingAwayEndsOnlyTheSoundAndSaysSo) {
  ChildProcess target({"paplay", "--latency-msec=20", tone_a_.string()});
  wait_for_playing_streams(1);
  auto capture = open({static_cast<std::uint32_t>(target.pid()), LoopbackMode::kIncludeTargetTree});
  ASSERT_NE(capture, nullptr);
  share::ShareStopFlag stop;
  RecordingAudioSource source;
  auto ended = std::async(std::launch::async, [&] { return share::run_share_audio(*capture, stop, source); });
  std::this_thread::sleep_for(kCaptureTime);
  server_->stop();
  ASSERT_EQ(ended.wait_for(5s), std::future_status::ready);
  const auto error = ended.get();
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(*error, "the sound server closed the connection");
  EXPECT_FALSE(stop.is_raised());
  EXPECT_FALSE(source.blocks().empty());
}

TEST_P(PulseLoopbackTest, NoServerIsAnErrorText) {
  server_->stop();
  auto opened = platform::pulse::PulseLoopbackCapture::open({1, LoopbackMode::kExcludeTargetTree});
  ASSERT_TRUE(std::holds_alternative<std::string>(opened));
  EXPECT_NE(std::get<std::string>(opened).find("sound server"), std::string::npos);
}

std::size_t open_descriptors() {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                                std::filesystem::directory_iterator{}));
}

TEST_P(PulseLoopbackTest, HundredsOfShortStreamsComeAndGoWithoutLeaks) {
  const auto click = server_->folder() / "click.wav";
  write_tone(click, 440, 0.03);
  const std::size_t descriptors_before = open_descriptors();
  {
    ChildProcess target({"sh", "-c",
                         "for i in $(seq 60); do paplay " + click.string() + " & if [ $((i % 20)) = 0 ]; then wait; fi; done; wait"});
    auto capture = open({static_cast<std::uint32_t>(target.pid()), LoopbackMode::kIncludeTargetTree});
    ASSERT_NE(capture, nullptr);
    // Streams this short may end before a monitor of them delivers anything: what counts is that
    // following them neither fails nor leaks.
    record(*capture, 2500ms);
    target.wait();
  }
  EXPECT_EQ(open_descriptors(), descriptors_before);
}

INSTANTIATE_TEST_SUITE_P(Servers, PulseLoopbackTest,
                         ::testing::Values(testing::PrivatePulseServer::Kind::kPulseAudio,
                                           testing::PrivatePulseServer::Kind::kPipeWire),
                         [](const auto& server) {
                           return server.param == testing::PrivatePulseServer::Kind::kPulseAudio ? "PulseAudio"
                                                                                               : "PipeWire";
                         });

}  // namespace
}  // namespace velmora
