/*
 * Buffers captured PCM bytes and hands them out as whole blocks, decoding each little-endian byte
 * pair into a sample.
 */
#include "share/audio/pcm_byte_queue.h"

namespace velmora::share {

void PcmByteQueue::append(std::span<const std::uint8_t> bytes) {
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
}

void PcmByteQueue::append_silence(std::size_t byte_count) { bytes_.insert(bytes_.end(), byte_count, 0); }

bool PcmByteQueue::take_block(AudioBlock& block) {
  if (bytes_.size() < kBlockBytes) return false;
  for (std::size_t i = 0; i < kBlockSamples; ++i) {
    const auto low = static_cast<unsigned>(bytes_[2 * i]);
    const auto high = static_cast<unsigned>(bytes_[2 * i + 1]);
    // Low byte first: bytes 0x34, 0x12 give 0x1234, and passing through uint16 turns 0xFF, 0xFF
    // into -1.
    block.samples[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(low | (high << 8U)));
  }
  bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(kBlockBytes));
  return true;
}

}  // namespace velmora::share
