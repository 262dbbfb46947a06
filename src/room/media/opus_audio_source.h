#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>

#include "room/media/gst_handles.h"
#include "share/audio/native_audio_source.h"

namespace velmora::room::media {

// Feeds the shared sound into a publisher's pipeline: appsrc of 48000 Hz stereo S16LE, a queue
// of 100 ms, opusenc at 128 kbit/s without DTX, rtpopuspay, then webrtcbin.
class OpusAudioSource final : public share::NativeAudioSource {
 public:
  struct Settings {
    std::uint32_t bitrate_bps = 128000;
    std::uint32_t queue_ms = 100;
    bool is_dtx = false;
  };

  // The branch's description for `WebrtcPeer::add_send_branch`, and the caps of its RTP; the
  // SSRC is fixed before media flows so that the offer can name the track.
  static std::string branch_description(const Settings& settings, std::uint32_t ssrc);
  static std::string rtp_caps(std::uint32_t ssrc);

  // Takes the running branch; the error's text when it lacks its source.
  static std::variant<std::shared_ptr<OpusAudioSource>, std::string> attach(ElementPtr branch);

  void capture_frame(const share::AudioBlock& block) override;

 private:
  struct PassKey {};

 public:
  OpusAudioSource(PassKey, ElementPtr branch, ElementPtr appsrc);

 private:
  ElementPtr branch_;
  ElementPtr appsrc_;
};

}  // namespace velmora::room::media
