#pragma once

#include "share/audio/audio_block.h"

namespace velmora::share {

// The room client's source for the shared sound: 48000 Hz stereo, fed in 10 ms blocks. The room
// client implements it; the thread "share-audio" is its only caller.
class NativeAudioSource {
 public:
  virtual ~NativeAudioSource() = default;

  // Hands one block over and returns once the source has taken it; the source's own queue paces
  // the caller this way. Whether the source accepted the block is its own affair.
  virtual void capture_frame(const AudioBlock& block) = 0;
};

}  // namespace velmora::share
