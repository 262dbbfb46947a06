#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "share/nv12_frame.h"

namespace velmora::share {

// One H.264 access unit (Annex B, parameter sets in front of every key frame).
struct EncodedUnit {
  std::vector<std::uint8_t> data;
  // The input frame's time, microseconds; carried along, not used by the hand-over.
  std::int64_t timestamp_us = 0;
  bool is_keyframe = false;
};

struct EncoderConfig {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // At least 1.
  std::uint32_t fps = 1;
  std::uint32_t bitrate_bps = 0;
};

// An opened H.264 encoder for one frame size, set for low delay: Baseline profile, no B-frames,
// a key frame every 4 × fps frames. Used by one thread.
class H264Encoder {
 public:
  virtual ~H264Encoder() = default;
  // Encodes one frame of the configured size and appends the access units that came out (an
  // encoder with a delay may give none now and more later). False: the encoder failed and is of
  // no further use; units appended by this call must be dropped.
  virtual bool encode(const Nv12Frame& frame, std::vector<EncodedUnit>& units) = 0;
  // The next encoded picture is a key frame. Does nothing on an encoder that cannot do it.
  virtual void force_keyframe() = 0;
  // A new mean bit rate from the next picture on. Does nothing on an encoder that cannot change
  // it while running.
  virtual void set_bitrate(std::uint32_t bitrate_bps) = 0;
};

// What an attempt to open an encoder gave: the encoder, or why there is none.
struct EncoderOpening {
  EncoderOpening(std::unique_ptr<H264Encoder> opened) : encoder(std::move(opened)) {}  // NOLINT: an opened encoder is an opening
  EncoderOpening(std::nullptr_t) {}                                                       // NOLINT: so is nothing
  // The encoder or its device is not on this machine: nothing the user could change.
  static EncoderOpening absent(std::string why) {
    EncoderOpening opening(std::move(why));
    opening.is_absent = true;
    return opening;
  }
  // It is there, but refused (the settings, the library's own error).
  static EncoderOpening refused(std::string why) { return EncoderOpening(std::move(why)); }

  explicit operator bool() const { return encoder != nullptr; }

  std::unique_ptr<H264Encoder> encoder;
  std::string error;
  bool is_absent = false;

 private:
  explicit EncoderOpening(std::string why) : error(std::move(why)) {}
};

// One way to get an encoder. `open` runs every step of the set-up and answers why not when any
// fails, having released whatever it obtained.
struct EncoderCandidate {
  std::string name;
  std::function<EncoderOpening(const EncoderConfig&)> open;
};

}  // namespace velmora::share
