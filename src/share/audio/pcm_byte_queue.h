#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "share/audio/audio_block.h"

namespace velmora::share {

// Captured sound that has not yet formed a whole 10 ms block. Bytes arrive in packets of any
// length and leave in blocks of exactly 1920 bytes; a remainder waits for the next packet.
class PcmByteQueue {
 public:
  // Room for 200 ms of the stream format; grown when a burst needs more.
  PcmByteQueue() { bytes_.reserve(38400); }

  void append(std::span<const std::uint8_t> bytes);
  // A packet the capture marked silent: its length in zero bytes, so the stream keeps its timing.
  void append_silence(std::size_t byte_count);
  // Moves the first 1920 bytes into `block`; false while fewer are queued.
  bool take_block(AudioBlock& block);

  std::size_t size() const { return bytes_.size(); }

 private:
  std::vector<std::uint8_t> bytes_;
};

}  // namespace velmora::share
