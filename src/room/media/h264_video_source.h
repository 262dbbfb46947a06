#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <variant>

#include "room/media/gst_handles.h"
#include "room/media/transport_wide_cc.h"
#include "room/media/webrtc_peer.h"
#include "room/send_rate_estimator.h"
#include "share/native_video_source.h"

namespace velmora::room::media {

// Feeds H.264 access units, already encoded, into a publisher's pipeline: appsrc of the byte
// stream, h264parse, rtph264pay, then webrtcbin. Key-frame requests are learnt from the
// force-key-unit events that reach the payloader from the peer connection; the target rate from
// the RTCP the media server sends back about the stream and the transport-wide feedback that the
// RTP session reads for us (its packets carry the transport-wide sequence number).
class H264VideoSource final : public share::NativeVideoSource {
 public:
  static constexpr std::uint8_t kPayloadType = 96;

  // The branch's description for `WebrtcPeer::add_send_branch`, and the caps of its RTP. The
  // stream's SSRC is fixed before media flows so that the offer can name the track.
  static std::string branch_description(std::uint32_t ssrc);
  static std::string rtp_caps(std::uint32_t ssrc);

  // Takes the running branch; the error's text when it lacks its parts.
  static std::variant<std::shared_ptr<H264VideoSource>, std::string> attach(
      ElementPtr branch, std::uint32_t ssrc, std::uint64_t max_bitrate_bps);

  // What the peer connection hands over of the RTCP that arrives, for the rate estimate.
  WebrtcPeer::RtcpHandler rtcp_handler() const;

  bool take_keyframe_request() override;
  RateControlState rate_control_state() override;
  void push_encoded_frame(std::uint32_t width, std::uint32_t height, const EncodedFrameInfo& info,
                          std::span<const std::uint8_t> access_unit) override;

 private:
  struct PassKey {};

 public:
  H264VideoSource(PassKey, ElementPtr branch, ElementPtr appsrc, std::uint32_t ssrc,
                  std::uint64_t max_bitrate_bps);

 private:
  ElementPtr branch_;
  ElementPtr appsrc_;
  std::uint64_t max_bitrate_bps_ = 0;
  // Shared with the RTCP handler on GStreamer's threads.
  std::shared_ptr<SendRateEstimator> rate_;
  // Shared with the payloader's pad probe, which may outlive this object inside the pipeline.
  std::shared_ptr<std::atomic<bool>> is_keyframe_requested_ =
      std::make_shared<std::atomic<bool>>(false);
};

}  // namespace velmora::room::media
