// Runs the share's sound capture for a while against the sound server of the environment and
// prints, as JSON, how many blocks came and how loud each asked frequency was in them. Used by
// the end-to-end tests of the real program; never shipped.
//
//   loopback_probe include|exclude <pid> <milliseconds> <frequency> [<frequency> ...]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/pulse/pulse_loopback_capture.h"
#include "share/audio/share_audio.h"

namespace {

using velmora::share::AudioBlock;

class Recorder final : public velmora::share::NativeAudioSource {
 public:
  void capture_frame(const AudioBlock& block) override {
    const std::lock_guard lock(mutex_);
    blocks_.push_back(block);
  }
  std::vector<AudioBlock> blocks() {
    const std::lock_guard lock(mutex_);
    return blocks_;
  }

 private:
  std::mutex mutex_;
  std::vector<AudioBlock> blocks_;
};

// Goertzel over the left channel of the blocks that carry sound; 0 to 32767.
double amplitude_at(const std::vector<AudioBlock>& blocks, double frequency_hz) {
  const double coefficient = 2 * std::cos(2 * std::numbers::pi * frequency_hz / 48000);
  double previous = 0;
  double before = 0;
  std::size_t count = 0;
  for (const auto& block : blocks) {
    const bool is_sounding =
        std::any_of(block.samples.begin(), block.samples.end(), [](std::int16_t s) { return std::abs(s) >= 100; });
    if (!is_sounding) continue;
    for (std::size_t i = 0; i < block.samples.size(); i += 2) {
      const double current = block.samples[i] + coefficient * previous - before;
      before = previous;
      previous = current;
      ++count;
    }
  }
  if (count == 0) return 0;
  const double power = previous * previous + before * before - coefficient * previous * before;
  return 2 * std::sqrt(std::max(power, 0.0)) / static_cast<double>(count);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s include|exclude <pid> <milliseconds> <frequency>...\n", argv[0]);
    return 2;
  }
  const std::string mode = argv[1];
  const auto mode_value = mode == "include" ? velmora::share::LoopbackMode::kIncludeTargetTree
                                            : velmora::share::LoopbackMode::kExcludeTargetTree;
  const auto pid = static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10));
  const std::chrono::milliseconds duration(std::strtol(argv[3], nullptr, 10));
  auto opened = velmora::platform::pulse::PulseLoopbackCapture::open({pid, mode_value});
  if (auto* error = std::get_if<std::string>(&opened)) {
    std::fprintf(stderr, "%s\n", error->c_str());
    return 1;
  }
  auto& capture = *std::get<std::unique_ptr<velmora::share::LoopbackCapture>>(opened);
  velmora::share::ShareStopFlag stop;
  Recorder recorder;
  std::thread stopper([&] {
    std::this_thread::sleep_for(duration);
    stop.raise();
  });
  velmora::share::run_share_audio(capture, stop, recorder);
  stopper.join();
  const auto blocks = recorder.blocks();
  std::printf("{\"blocks\":%zu,\"amplitudes\":{", blocks.size());
  for (int i = 4; i < argc; ++i) {
    std::printf("%s\"%s\":%.1f", i > 4 ? "," : "", argv[i], amplitude_at(blocks, std::strtod(argv[i], nullptr)));
  }
  std::printf("}}\n");
  return 0;
}
