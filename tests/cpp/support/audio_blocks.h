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

// The amplitude of one frequency in a channel of the blocks (Goertzel), 0 to 32767.
inline double amplitude_at(const std::vector<share::AudioBlock>& blocks, double frequency_hz, std::size_t channel = 0) {
  const double coefficient = 2 * std::cos(2 * std::numbers::pi * frequency_hz / 48000);
  double previous = 0;
  double before = 0;
  std::size_t count = 0;
  for (const auto& block : blocks) {
    for (std::size_t i = channel; i < block.samples.size(); i += 2) {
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

}  // namespace velmora::testing
