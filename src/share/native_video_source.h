#pragma once

#include <cstdint>
#include <span>

namespace velmora::share {

// The room client's video source for frames that arrive already H.264-encoded. The room client
// implements it; the encoder thread "share-encoder" is its only caller, and every operation must
// be safe to call from that thread while the room's own threads run.
class NativeVideoSource {
 public:
  // The numbering the pass-through path reads: 0 is H.264.
  enum class Codec : std::uint32_t { kH264 = 0 };
  enum class FrameType : std::uint32_t { kKey = 0, kDelta = 1 };

  struct EncodedFrameInfo {
    Codec codec = Codec::kH264;
    FrameType frame_type = FrameType::kDelta;
    // Wall clock at the moment of the push, microseconds since the Unix epoch.
    std::uint64_t timestamp_us = 0;
  };

  // The sender's view of the rate it may send at; the target means nothing while not valid.
  struct RateControlState {
    bool is_valid = false;
    std::uint32_t target_bitrate_bps = 0;
  };

  virtual ~NativeVideoSource() = default;

  // True when the receiving side asked for a key frame since the last call; reading clears it.
  virtual bool take_keyframe_request() = 0;
  virtual RateControlState rate_control_state() = 0;
  // One H.264 access unit (Annex B) of a picture of the given size. The bytes are copied or
  // used before the call returns. The result is the source's own affair; the caller ignores it.
  virtual void push_encoded_frame(std::uint32_t width, std::uint32_t height,
                                  const EncodedFrameInfo& info,
                                  std::span<const std::uint8_t> access_unit) = 0;
};

}  // namespace velmora::share
