// What the tests learn from the share's sound blocks: a source that keeps them, which of them
// carry sound, and how loud one frequency is in them.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <numbers>
#include <vector>

#include "share/audio/share_audio.h"

namespace velmora::testing {

// Keeps every block it is given; safe to read while the sound thread writes.
class RecordingAudioSource final : public share::NativeAudioSource {
 public:
  void capture_frame(const share::AudioBlock& block) override {
    const std::lock_guard lock(mutex_);
    blocks_.push_back(block);
  }
  std::vector<share::AudioBlock> blocks() const {
    const std::lock_guard lock(mutex_);
    return blocks_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<share::AudioBlock> blocks_;
};

// The blocks that carry sound: a new monitor stream starts late, so a measurement of what is
// heard leaves out the silence before it.
inline std::vector<share::AudioBlock> sounding(std::vector<share::AudioBlock> blocks) {
  std::erase_if(blocks, [](const share::AudioBlock& block) {
    return std::all_of(block.samples.begin(), block.samples.end(), [](std::int16_t s) { return std::abs(s) < 100; });
  });
  return blocks;
}

// The amplitude of one frequency in a channel of the blocks, 0 to 32767: the median over stretches
// of 50 ms, each measured alone (Goertzel under a Hann window, which keeps a tone at another
// frequency out of the measurement). A busy machine leaves gaps and jumps between deliveries; each
// spoils only the stretch it falls in, where one measurement over the whole recording would lose
// the tone's coherence to them.
inline double amplitude_at(const std::vector<share::AudioBlock>& blocks, double frequency_hz, std::size_t channel = 0) {
  std::vector<double> samples;
  for (const auto& block : blocks) {
    for (std::size_t i = channel; i < block.samples.size(); i += 2) samples.push_back(block.samples[i]);
  }
  constexpr std::size_t kStretch = 2400;
  const std::size_t length = std::min(samples.size(), kStretch);
  if (length == 0) return 0;
  const double coefficient = 2 * std::cos(2 * std::numbers::pi * frequency_hz / 48000);
  std::vector<double> window(length);
  double window_sum = 0;
  for (std::size_t i = 0; i < length; ++i) {
    window[i] = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(length));
    window_sum += window[i];
  }
  std::vector<double> amplitudes;
  for (std::size_t start = 0; start + length <= samples.size(); start += length) {
    double previous = 0;
    double before = 0;
    for (std::size_t i = 0; i < length; ++i) {
      const double current = window[i] * samples[start + i] + coefficient * previous - before;
      before = previous;
      previous = current;
    }
    const double power = previous * previous + before * before - coefficient * previous * before;
    amplitudes.push_back(2 * std::sqrt(std::max(power, 0.0)) / window_sum);
  }
  std::nth_element(amplitudes.begin(), amplitudes.begin() + static_cast<std::ptrdiff_t>(amplitudes.size() / 2),
                   amplitudes.end());
  return amplitudes[amplitudes.size() / 2];
}

}  // namespace velmora::testing
