#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "share/encoder/h264_encoder.h"
#include "share/frame_channel.h"
#include "share/native_video_source.h"
#include "share/share_stop_flag.h"

namespace velmora::share {

inline constexpr char kNoH264EncoderText[] = "Не найден H.264-кодер";
inline constexpr std::chrono::milliseconds kEncoderReceiveTimeout{250};
// How often the thread looks for a key-frame request while no frame comes, once it has a picture.
inline constexpr std::chrono::milliseconds kKeyframeRequestPoll{20};

// What the encoder thread is given; it owns all of it from then on.
struct ShareEncoderArgs {
  FrameReceiver frames;
  std::shared_ptr<NativeVideoSource> video_source;
  std::shared_ptr<ShareStopFlag> stop;
  std::uint32_t fps = 0;
  std::uint32_t bitrate_bps = 0;
  // Tried in this order whenever an encoder is needed: hardware first, software second.
  std::vector<EncoderCandidate> candidates;
};

// A still picture is sent again once more than 0.9 s have passed since the last handled frame.
bool is_resend_due(std::chrono::nanoseconds since_last_handled);

// The body of "share-encoder": encodes the queued frames and hands every access unit to the
// video source until the stop flag, the closing of the queue, or the lack of any working encoder
// ends it (the last answers "Не найден H.264-кодер", followed in brackets by what each encoder on
// this machine said). Every ending raises the stop flag. A key-frame request is answered at once,
// with the last picture when no new frame comes, and at most once per
// kMinRequestedKeyframeInterval.
std::optional<std::string> run_share_encoder(ShareEncoderArgs args);

// Starts "share-encoder" running `run_share_encoder`; nobody joins it. None, or the system's
// error text when the thread cannot be created.
std::optional<std::string> start_share_encoder_thread(ShareEncoderArgs args);

}  // namespace velmora::share
