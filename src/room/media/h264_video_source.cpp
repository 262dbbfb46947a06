#include "room/media/h264_video_source.h"

#include <gst/app/gstappsrc.h>

#include <algorithm>
#include <limits>

namespace velmora::room::media {
namespace {

constexpr const char* kSourceName = "h264-source";
constexpr const char* kPayloaderName = "h264-payloader";

// The peer connection asks for a key frame with an upstream force-key-unit event.
GstPadProbeReturn note_keyframe_request(GstPad*, GstPadProbeInfo* info, gpointer flag) {
  GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
  if (event != nullptr && gst_event_has_name(event, "GstForceKeyUnit"))
    static_cast<std::shared_ptr<std::atomic<bool>>*>(flag)->get()->store(true);
  return GST_PAD_PROBE_OK;
}

}  // namespace

std::string H264VideoSource::branch_description(std::uint32_t ssrc) {
  // A live source stamped on arrival; SPS and PPS go with every key frame so that a receiver
  // joining late can decode at once.
  return std::string("appsrc name=") + kSourceName +
         " is-live=true format=time do-timestamp=true max-bytes=4000000 "
         "caps=\"video/x-h264,stream-format=byte-stream,alignment=au\" ! h264parse ! "
         "rtph264pay name=" + kPayloaderName +
         " pt=96 ssrc=" + std::to_string(ssrc) +
         " config-interval=-1 aggregate-mode=zero-latency ! capsfilter caps=\"" + rtp_caps(ssrc) +
         "\"";
}

std::string H264VideoSource::rtp_caps(std::uint32_t ssrc) {
  // The payloader fragments large units (FU-A), which only packetization mode 1 allows; without
  // the parameter the offer means mode 0. The profile is left to the stream: the payloader
  // names the encoder's own, and a fixed one here would no longer match it.
  return "application/x-rtp,media=video,encoding-name=H264,payload=96,clock-rate=90000,"
         "packetization-mode=(string)1,level-asymmetry-allowed=(string)1,ssrc=(uint)" +
         std::to_string(ssrc);
}

H264VideoSource::H264VideoSource(PassKey, ElementPtr branch, ElementPtr appsrc, std::uint32_t ssrc,
                                 std::uint64_t max_bitrate_bps)
    : branch_(std::move(branch)),
      appsrc_(std::move(appsrc)),
      max_bitrate_bps_(max_bitrate_bps),
      rate_(std::make_shared<SendRateEstimator>(
          ssrc, static_cast<std::uint32_t>(std::min<std::uint64_t>(
                    max_bitrate_bps, std::numeric_limits<std::uint32_t>::max())))) {}

std::variant<std::shared_ptr<H264VideoSource>, std::string> H264VideoSource::attach(
    ElementPtr branch, std::uint32_t ssrc, std::uint64_t max_bitrate_bps) {
  ElementPtr appsrc(gst_bin_get_by_name(GST_BIN(branch.get()), kSourceName));
  const ElementPtr payloader(gst_bin_get_by_name(GST_BIN(branch.get()), kPayloaderName));
  if (!appsrc || !payloader) return std::string("the video branch lacks its source or payloader");
  const std::unique_ptr<GstPad, GstObjectRelease> pad(
      gst_element_get_static_pad(payloader.get(), "src"));
  if (!pad) return std::string("the payloader has no source pad");
  auto source = std::make_shared<H264VideoSource>(PassKey{}, std::move(branch), std::move(appsrc),
                                                  ssrc, max_bitrate_bps);
  gst_pad_add_probe(pad.get(), GST_PAD_PROBE_TYPE_EVENT_UPSTREAM, &note_keyframe_request,
                    new std::shared_ptr<std::atomic<bool>>(source->is_keyframe_requested_),
                    +[](gpointer flag) { delete static_cast<std::shared_ptr<std::atomic<bool>>*>(flag); });
  return source;
}

bool H264VideoSource::take_keyframe_request() { return is_keyframe_requested_->exchange(false); }

share::NativeVideoSource::RateControlState H264VideoSource::rate_control_state() {
  if (max_bitrate_bps_ == 0) return {};
  return {true, rate_->target_bitrate_bps()};
}

WebrtcPeer::RtcpHandler H264VideoSource::rtcp_handler() const {
  return [rate = rate_](std::span<const std::uint8_t> compound) { rate->on_rtcp(compound); };
}

void H264VideoSource::push_encoded_frame(std::uint32_t, std::uint32_t, const EncodedFrameInfo& info,
                                         std::span<const std::uint8_t> access_unit) {
  if (access_unit.empty()) return;
  GstBuffer* buffer = gst_buffer_new_memdup(access_unit.data(), access_unit.size());
  if (info.frame_type == FrameType::kDelta) GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT);
  // The source takes the buffer; a stopped pipeline refuses it, which the caller need not know.
  gst_app_src_push_buffer(GST_APP_SRC(appsrc_.get()), buffer);
}

}  // namespace velmora::room::media
