#include "share/audio/stream_mixer.h"

#include <algorithm>
#include <limits>

#include "share/audio/audio_block.h"

namespace velmora::share {
namespace {

constexpr std::chrono::milliseconds kBlockDuration{10};
constexpr std::size_t kPrimedSamples = 2 * kBlockSamples;   // 20 ms
constexpr std::size_t kMaxBufferedSamples = 10 * kBlockSamples;  // 100 ms
// A reader that falls this far behind the clock skips the missed blocks instead of bursting them.
constexpr std::chrono::milliseconds kMaxLag{100};

std::int16_t saturate(std::int32_t value) {
  return static_cast<std::int16_t>(std::clamp<std::int32_t>(value, std::numeric_limits<std::int16_t>::min(),
                                                            std::numeric_limits<std::int16_t>::max()));
}

std::int16_t sample_of(std::uint8_t low, std::uint8_t high) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<unsigned>(low) |
                                                              (static_cast<unsigned>(high) << 8U)));
}

}  // namespace

void StreamMixer::add_stream(std::uint32_t stream) { streams_.try_emplace(stream); }

void StreamMixer::remove_stream(std::uint32_t stream) {
  streams_.erase(stream);
  if (streams_.empty()) next_block_at_.reset();
}

void StreamMixer::push(std::uint32_t stream, std::span<const std::uint8_t> bytes, Clock::time_point now) {
  const auto found = streams_.find(stream);
  if (found == streams_.end() || bytes.empty()) return;
  const bool is_sound = std::any_of(bytes.begin(), bytes.end(), [](std::uint8_t byte) { return byte != 0; });
  if (is_sound) {
    last_sound_at_ = now;
  } else if (!next_block_at_) {
    // Silence never starts the clock: it would only be sent as silence.
    return;
  }
  Stream& s = found->second;
  std::size_t at = 0;
  if (s.odd_byte) {
    s.samples.push_back(sample_of(*s.odd_byte, bytes[0]));
    s.odd_byte.reset();
    at = 1;
  }
  for (; at + 1 < bytes.size(); at += 2) s.samples.push_back(sample_of(bytes[at], bytes[at + 1]));
  if (at < bytes.size()) s.odd_byte = bytes[at];
  if (s.samples.size() > kMaxBufferedSamples) {
    // Keep whole frames: drop an even number of samples from the front.
    const std::size_t excess = (s.samples.size() - kMaxBufferedSamples + 1) & ~std::size_t{1};
    s.samples.erase(s.samples.begin(), s.samples.begin() + static_cast<std::ptrdiff_t>(excess));
  }
  if (!s.is_primed && s.samples.size() >= kPrimedSamples) {
    s.is_primed = true;
    if (!next_block_at_) next_block_at_ = now;
  }
}

std::size_t StreamMixer::mix_due(Clock::time_point now, std::vector<std::uint8_t>& out) {
  std::size_t blocks = 0;
  // A second without sound from any stream: whatever is still buffered is silence too (it holds at
  // most 100 ms), so the blocks stop here.
  if (next_block_at_ && (!last_sound_at_ || now - *last_sound_at_ >= kIdleAfter)) go_idle();
  if (next_block_at_ && now - *next_block_at_ > kMaxLag) next_block_at_ = now;
  while (next_block_at_ && now >= *next_block_at_) {
    mix_one_block(out);
    ++blocks;
    *next_block_at_ += kBlockDuration;
  }
  return blocks;
}

void StreamMixer::go_idle() {
  next_block_at_.reset();
  for (auto& [id, s] : streams_) {
    s.samples.clear();
    s.odd_byte.reset();
    s.is_primed = false;
  }
}

void StreamMixer::mix_one_block(std::vector<std::uint8_t>& out) {
  sums_.assign(kBlockSamples, 0);
  for (auto& [id, s] : streams_) {
    if (!s.is_primed) continue;
    const std::size_t taken = std::min(kBlockSamples, s.samples.size());
    for (std::size_t i = 0; i < taken; ++i) sums_[i] += s.samples[i];
    s.samples.erase(s.samples.begin(), s.samples.begin() + static_cast<std::ptrdiff_t>(taken));
    // A stream that ran dry waits until it again holds 20 ms.
    if (taken < kBlockSamples) s.is_primed = false;
  }
  for (const std::int32_t sum : sums_) {
    const auto value = static_cast<std::uint16_t>(saturate(sum));
    out.push_back(static_cast<std::uint8_t>(value & 0xFFU));
    out.push_back(static_cast<std::uint8_t>(value >> 8U));
  }
}

}  // namespace velmora::share
