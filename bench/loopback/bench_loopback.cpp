// The share's sound path on a private PulseAudio daemon: the delay from a click that a process of
// the target plays to the block that carries it reaching the room's audio source (median, p99),
// and the sound thread's CPU while it follows and mixes five playing streams.
#include <pulse/simple.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/pulse/pulse_loopback_capture.h"
#include "share/audio/share_audio.h"
#include "support/child_process.h"
#include "support/private_pulse_server.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using velmora::share::AudioBlock;

constexpr auto kClickInterval = 300ms;
constexpr int kClicks = 60;

double thread_cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Records when each block that begins a click arrives.
class ClickDetector final : public velmora::share::NativeAudioSource {
 public:
  void capture_frame(const AudioBlock& block) override {
    const auto now = Clock::now();
    for (std::size_t i = 0; i < block.samples.size(); i += 2) {
      const bool is_loud = std::abs(block.samples[i]) > 16000;
      if (is_loud && !in_click_) {
        // The click sits i/2 frames into a block that arrived now: it reached us that much earlier
        // than the block's end would suggest, so the delay is measured to the block's arrival.
        const std::lock_guard lock(mutex_);
        arrivals_.push_back(now);
      }
      in_click_ = is_loud;
    }
  }
  std::vector<Clock::time_point> arrivals() {
    const std::lock_guard lock(mutex_);
    return arrivals_;
  }

 private:
  bool in_click_ = false;
  std::mutex mutex_;
  std::vector<Clock::time_point> arrivals_;
};

void write_tone(const std::string& path, double frequency_hz, double seconds) {
  const auto frames = static_cast<std::uint32_t>(seconds * 48000);
  std::ofstream out(path, std::ios::binary);
  auto put = [&](auto value) { out.write(reinterpret_cast<const char*>(&value), sizeof value); };
  out.write("RIFF", 4);
  put(static_cast<std::uint32_t>(36 + frames * 4));
  out.write("WAVEfmt ", 8);
  for (const std::uint32_t word : {16U}) put(word);
  put(std::uint16_t{1});
  put(std::uint16_t{2});
  put(std::uint32_t{48000});
  put(std::uint32_t{192000});
  put(std::uint16_t{4});
  put(std::uint16_t{16});
  out.write("data", 4);
  put(frames * 4);
  for (std::uint32_t i = 0; i < frames; ++i) {
    const auto value = static_cast<std::int16_t>(3000 * std::sin(2 * std::numbers::pi * frequency_hz * i / 48000));
    put(value);
    put(value);
  }
}

void report(const char* what, std::vector<double> values_ms) {
  if (values_ms.empty()) {
    std::printf("%s: no values\n", what);
    return;
  }
  std::sort(values_ms.begin(), values_ms.end());
  const auto at = [&](double q) { return values_ms[std::min(values_ms.size() - 1, static_cast<std::size_t>(q * static_cast<double>(values_ms.size())))]; };
  std::printf("%s: median %.1f ms, p99 %.1f ms (n=%zu)\n", what, at(0.5), at(0.99), values_ms.size());
}

// The bench process itself plays the clicks, so its own tree is the target.
void measure_delay() {
  velmora::share::ShareStopFlag stop;
  ClickDetector detector;
  auto opened = velmora::platform::pulse::PulseLoopbackCapture::open(
      {static_cast<std::uint32_t>(::getpid()), velmora::share::LoopbackMode::kIncludeTargetTree});
  if (!std::holds_alternative<std::unique_ptr<velmora::share::LoopbackCapture>>(opened)) {
    std::printf("no capture: %s\n", std::get<std::string>(opened).c_str());
    return;
  }
  auto& capture = *std::get<std::unique_ptr<velmora::share::LoopbackCapture>>(opened);
  std::thread audio([&] { velmora::share::run_share_audio(capture, stop, detector); });

  const pa_sample_spec sample_format{PA_SAMPLE_S16LE, 48000, 2};
  pa_buffer_attr attributes{static_cast<std::uint32_t>(-1), 48000 * 4 / 50, static_cast<std::uint32_t>(-1),
                            static_cast<std::uint32_t>(-1), static_cast<std::uint32_t>(-1)};
  int error = 0;
  pa_simple* player = pa_simple_new(nullptr, "bench", PA_STREAM_PLAYBACK, nullptr, "clicks", &sample_format, nullptr,
                                    &attributes, &error);
  if (player == nullptr) {
    std::printf("no player: %s\n", pa_strerror(error));
    stop.raise();
    audio.join();
    return;
  }
  // 10 ms pieces of silence, one with a click every 300 ms; the expected moment a click is heard
  // is its write plus the latency the server reports then.
  std::vector<std::int16_t> piece(960, 0);
  std::vector<Clock::time_point> played;
  const int pieces_per_click = static_cast<int>(kClickInterval / 10ms);
  // Two seconds of silence first: a new monitor stream starts late on a null sink.
  for (int i = 0; i < 200; ++i) pa_simple_write(player, piece.data(), piece.size() * 2, &error);
  for (int click = 0; click < kClicks; ++click) {
    for (int i = 0; i < pieces_per_click; ++i) {
      std::fill(piece.begin(), piece.end(), 0);
      if (i == 0) std::fill(piece.begin(), piece.begin() + 40, 30000);
      if (i == 0) {
        const pa_usec_t latency = pa_simple_get_latency(player, &error);
        played.push_back(Clock::now() + std::chrono::microseconds(latency));
      }
      pa_simple_write(player, piece.data(), piece.size() * 2, &error);
    }
  }
  pa_simple_drain(player, &error);
  std::this_thread::sleep_for(500ms);
  stop.raise();
  audio.join();
  pa_simple_free(player);

  const auto arrivals = detector.arrivals();
  std::vector<double> delays;
  for (const auto expected : played) {
    // The first arrival after the click was due, within one interval.
    const auto found = std::find_if(arrivals.begin(), arrivals.end(),
                                    [&](Clock::time_point a) { return a >= expected - 50ms; });
    if (found == arrivals.end() || *found - expected > kClickInterval) continue;
    delays.push_back(std::chrono::duration<double, std::milli>(*found - expected).count());
  }
  std::printf("clicks played %zu, detected %zu\n", played.size(), arrivals.size());
  report("click heard -> block at the audio source", delays);
}

class CountingSource final : public velmora::share::NativeAudioSource {
 public:
  void capture_frame(const AudioBlock&) override { ++blocks; }
  std::atomic<int> blocks{0};
};

void measure_cpu(const std::filesystem::path& folder) {
  const auto tone = folder / "tone.wav";
  write_tone(tone.string(), 440, 30);
  std::string command;
  for (int i = 0; i < 5; ++i) command += "paplay --latency-msec=20 " + tone.string() + " & ";
  command += "wait";
  velmora::testing::ChildProcess players({"sh", "-c", command});
  std::this_thread::sleep_for(1s);
  auto opened = velmora::platform::pulse::PulseLoopbackCapture::open(
      {static_cast<std::uint32_t>(players.pid()), velmora::share::LoopbackMode::kIncludeTargetTree});
  auto& capture = *std::get<std::unique_ptr<velmora::share::LoopbackCapture>>(opened);
  velmora::share::ShareStopFlag stop;
  CountingSource source;
  double cpu = 0;
  const auto started = Clock::now();
  std::thread audio([&] {
    const double before = thread_cpu_seconds();
    velmora::share::run_share_audio(capture, stop, source);
    cpu = thread_cpu_seconds() - before;
  });
  std::this_thread::sleep_for(10s);
  stop.raise();
  audio.join();
  const double wall = std::chrono::duration<double>(Clock::now() - started).count();
  std::printf("five streams for %.1f s: %d blocks, thread CPU %.3f s (%.2f%% of one core)\n", wall,
              source.blocks.load(), cpu, 100 * cpu / wall);
}

}  // namespace

int main() {
  std::string error;
  auto server = velmora::testing::PrivatePulseServer::start(error);
  if (!server) {
    std::printf("no sound server: %s\n", error.c_str());
    return 1;
  }
  measure_delay();
  measure_cpu(server->folder());
  return 0;
}
