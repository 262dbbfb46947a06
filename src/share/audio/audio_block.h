#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace velmora::share {

// The stream format of shared sound: 48000 Hz, two channels, signed 16-bit little-endian,
// interleaved with the left sample first.
inline constexpr std::uint32_t kShareAudioSampleRate = 48000;
inline constexpr std::uint32_t kShareAudioChannels = 2;
inline constexpr std::size_t kShareAudioBytesPerFrame = 4;

// 10 ms of sound: the unit the room's audio source takes.
inline constexpr std::size_t kBlockFramesPerChannel = 480;
inline constexpr std::size_t kBlockSamples = kBlockFramesPerChannel * kShareAudioChannels;
inline constexpr std::size_t kBlockBytes = kBlockFramesPerChannel * kShareAudioBytesPerFrame;

struct AudioBlock {
  std::array<std::int16_t, kBlockSamples> samples{};
  std::uint32_t sample_rate = kShareAudioSampleRate;
  std::uint32_t channels = kShareAudioChannels;
  std::size_t frames_per_channel = kBlockFramesPerChannel;
};

}  // namespace velmora::share
