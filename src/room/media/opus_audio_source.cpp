#include "room/media/opus_audio_source.h"

#include <gst/app/gstappsrc.h>

#include "room/media/transport_wide_cc.h"

namespace velmora::room::media {
namespace {

constexpr const char* kSourceName = "pcm-source";

}  // namespace

std::string OpusAudioSource::branch_description(const Settings& settings, std::uint32_t ssrc) {
  const std::uint64_t queue_ns = std::uint64_t{settings.queue_ms} * 1'000'000;
  const std::size_t queue_bytes = std::size_t{settings.queue_ms} * share::kShareAudioSampleRate / 1000 *
                                  share::kShareAudioBytesPerFrame;
  // The source blocks once its queue is full: the capture thread is paced by the encoder.
  return std::string("appsrc name=") + kSourceName +
         " is-live=true format=time do-timestamp=true block=true max-bytes=" +
         std::to_string(queue_bytes) +
         " caps=\"audio/x-raw,format=S16LE,rate=48000,channels=2,layout=interleaved\" ! "
         "queue max-size-buffers=0 max-size-bytes=0 max-size-time=" + std::to_string(queue_ns) +
         " ! audioconvert ! opusenc bitrate=" + std::to_string(settings.bitrate_bps) +
         " dtx=" + (settings.is_dtx ? "true" : "false") + " ! rtpopuspay pt=111 ssrc=" +
         std::to_string(ssrc) + " ! capsfilter caps=\"" + rtp_caps(ssrc) + "\"";
}

std::string OpusAudioSource::rtp_caps(std::uint32_t ssrc) {
  // Opus is always named with two channels ("opus/48000/2"): browsers refuse a section that
  // leaves the count out, and a server forwards the publisher's own description to them.
  return std::string("application/x-rtp,media=audio,encoding-name=OPUS,encoding-params=(string)2,payload=111,"
                     "clock-rate=48000,") +
         kTransportWideCcExtmap + ",ssrc=(uint)" + std::to_string(ssrc);
}

OpusAudioSource::OpusAudioSource(PassKey, ElementPtr branch, ElementPtr appsrc)
    : branch_(std::move(branch)), appsrc_(std::move(appsrc)) {}

std::variant<std::shared_ptr<OpusAudioSource>, std::string> OpusAudioSource::attach(ElementPtr branch) {
  ElementPtr appsrc(gst_bin_get_by_name(GST_BIN(branch.get()), kSourceName));
  if (!appsrc) return std::string("the sound branch lacks its source");
  return std::make_shared<OpusAudioSource>(PassKey{}, std::move(branch), std::move(appsrc));
}

void OpusAudioSource::capture_frame(const share::AudioBlock& block) {
  const std::size_t bytes = block.frames_per_channel * block.channels * sizeof(std::int16_t);
  if (bytes == 0 || bytes > sizeof(block.samples)) return;
  GstBuffer* buffer = gst_buffer_new_memdup(block.samples.data(), bytes);
  // The source takes the buffer; a stopped pipeline refuses it, which the caller need not know.
  gst_app_src_push_buffer(GST_APP_SRC(appsrc_.get()), buffer);
}

}  // namespace velmora::room::media
