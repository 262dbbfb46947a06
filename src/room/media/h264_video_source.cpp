#include "room/media/h264_video_source.h"

#include <gst/app/gstappsrc.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <vector>

namespace velmora::room::media {
namespace {

constexpr const char* kSourceName = "h264-source";
constexpr const char* kPayloaderName = "h264-payloader";

// The RTP session's reading of one transport-wide feedback report: every packet it names, with
// the time it left and the time it arrived (or that it was lost), in the order they were sent.
std::vector<bwe::PacketFeedback> feedback_packets(const GstStructure* report) {
  std::vector<bwe::PacketFeedback> packets;
  const GValue* list = gst_structure_get_value(report, "packets");
  if (list == nullptr || !G_VALUE_HOLDS_BOXED(list)) return packets;
  const auto* array = static_cast<const GValueArray*>(g_value_get_boxed(list));
  if (array == nullptr) return packets;
  for (guint i = 0; i < array->n_values; ++i) {
    const GValue* item = &array->values[i];
    if (!GST_VALUE_HOLDS_STRUCTURE(item)) continue;
    const GstStructure* fields = gst_value_get_structure(item);
    guint sequence = 0;
    guint64 local_ns = GST_CLOCK_TIME_NONE;
    guint64 remote_ns = GST_CLOCK_TIME_NONE;
    guint size = 0;
    guchar payload_type = 0;
    gboolean is_lost = TRUE;
    gst_structure_get(fields, "seqnum", G_TYPE_UINT, &sequence, "local-ts", G_TYPE_UINT64, &local_ns, "remote-ts",
                      G_TYPE_UINT64, &remote_ns, "size", G_TYPE_UINT, &size, "payload-type", G_TYPE_UCHAR,
                      &payload_type, "lost", G_TYPE_BOOLEAN, &is_lost, nullptr);
    // A packet the session cannot match to one it sent says nothing about our sending.
    if (!GST_CLOCK_TIME_IS_VALID(local_ns)) continue;
    bwe::PacketFeedback packet;
    packet.sequence = static_cast<std::uint16_t>(sequence);
    packet.send_time_us = static_cast<std::int64_t>(local_ns / 1000);
    if (!is_lost && GST_CLOCK_TIME_IS_VALID(remote_ns)) packet.arrival_time_us = static_cast<std::int64_t>(remote_ns / 1000);
    packet.size_bytes = size;
    packet.payload_type = payload_type;
    packets.push_back(packet);
  }
  return packets;
}

std::int64_t monotonic_now_us() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// What travels upstream to the payloader: the peer connection's key-frame requests (a
// force-key-unit event) and the RTP session's transport-wide feedback reports. GStreamer's threads.
struct UpstreamListener {
  std::shared_ptr<std::atomic<bool>> is_keyframe_requested;
  std::shared_ptr<SendRateEstimator> rate;
};

GstPadProbeReturn on_upstream_event(GstPad*, GstPadProbeInfo* info, gpointer data) {
  GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
  if (event == nullptr) return GST_PAD_PROBE_OK;
  const auto& listener = *static_cast<UpstreamListener*>(data);
  if (gst_event_has_name(event, "GstForceKeyUnit")) {
    listener.is_keyframe_requested->store(true);
  } else if (gst_event_has_name(event, "RTPTWCCPackets")) {
    const std::vector<bwe::PacketFeedback> packets = feedback_packets(gst_event_get_structure(event));
    if (!packets.empty()) listener.rate->on_transport_feedback(packets, monotonic_now_us());
  }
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
         " pt=" + std::to_string(kPayloadType) + " ssrc=" + std::to_string(ssrc) +
         " config-interval=-1 aggregate-mode=zero-latency ! capsfilter caps=\"" + rtp_caps(ssrc) +
         "\"";
}

std::string H264VideoSource::rtp_caps(std::uint32_t ssrc) {
  // The payloader fragments large units (FU-A), which only packetization mode 1 allows; without
  // the parameter the offer means mode 0. The profile is left to the stream: the payloader
  // names the encoder's own, and a fixed one here would no longer match it.
  return "application/x-rtp,media=video,encoding-name=H264,payload=" + std::to_string(kPayloadType) +
         ",clock-rate=90000,packetization-mode=(string)1,level-asymmetry-allowed=(string)1," +
         kTransportWideCcExtmap + ",ssrc=(uint)" + std::to_string(ssrc);
}

H264VideoSource::H264VideoSource(PassKey, ElementPtr branch, ElementPtr appsrc, std::uint32_t ssrc,
                                 std::uint64_t max_bitrate_bps)
    : branch_(std::move(branch)),
      appsrc_(std::move(appsrc)),
      max_bitrate_bps_(max_bitrate_bps),
      rate_(std::make_shared<SendRateEstimator>(
          ssrc, kPayloadType, static_cast<std::uint32_t>(std::min<std::uint64_t>(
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
  gst_pad_add_probe(pad.get(), GST_PAD_PROBE_TYPE_EVENT_UPSTREAM, &on_upstream_event,
                    new UpstreamListener{source->is_keyframe_requested_, source->rate_},
                    +[](gpointer data) { delete static_cast<UpstreamListener*>(data); });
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
