// Runs the share's sound capture for a while against the sound server of the environment and
// prints, as JSON, how many blocks came and how loud each asked frequency was in them. Used by
// the end-to-end tests of the real program; never shipped.
//
//   loopback_probe include|exclude <pid> <milliseconds> <frequency> [<frequency> ...]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/pulse/pulse_loopback_capture.h"
#include "share/audio/share_audio.h"
#include "support/audio_blocks.h"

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
  velmora::testing::RecordingAudioSource recorder;
  std::thread stopper([&] {
    std::this_thread::sleep_for(duration);
    stop.raise();
  });
  velmora::share::run_share_audio(capture, stop, recorder);
  stopper.join();
  const auto blocks = recorder.blocks();
  const auto heard = velmora::testing::sounding(blocks);
  std::printf("{\"blocks\":%zu,\"amplitudes\":{", blocks.size());
  for (int i = 4; i < argc; ++i) {
    std::printf("%s\"%s\":%.1f", i > 4 ? "," : "", argv[i], velmora::testing::amplitude_at(heard, std::strtod(argv[i], nullptr)));
  }
  std::printf("}}\n");
  return 0;
}
