/*
 * Gathers the H.264 encoder candidates for Linux: libavcodec's come first, in their own order, and
 * OpenH264 is appended last only when the build defines VELMORA_HAVE_OPENH264.
 */
#include "platform/h264_encoders.h"

#include "platform/linux/h264/ffmpeg/libavcodec_h264_encoder.h"
#ifdef VELMORA_HAVE_OPENH264
#include "platform/linux/h264/openh264/openh264_encoder.h"
#endif

namespace velmora::platform {

std::vector<share::EncoderCandidate> h264_encoder_candidates() {
  std::vector<share::EncoderCandidate> candidates = ffmpeg::libavcodec_h264_candidates();
#ifdef VELMORA_HAVE_OPENH264
  // OpenH264 changes its rate while it runs.
  candidates.push_back({"openh264", openh264::open_openh264_encoder});
#endif
  return candidates;
}

}  // namespace velmora::platform
