#include "platform/h264_encoders.h"

#include "platform/linux/h264/ffmpeg/libavcodec_h264_encoder.h"
#ifdef VELMORA_HAVE_OPENH264
#include "platform/linux/h264/openh264/openh264_encoder.h"
#endif

namespace velmora::platform {

std::vector<share::EncoderCandidate> h264_encoder_candidates() {
  using share::EncoderConfig;
  using share::EncoderKind;
  const auto libavcodec = [](const char* name, EncoderKind kind) {
    return share::EncoderCandidate{
        name, kind, [name](const EncoderConfig& config) -> std::unique_ptr<share::H264Encoder> {
          // The render node is looked for at every opening: a GPU may come or go while the
          // program runs.
          if (std::string_view(name) == "h264_vaapi") {
            const auto node = ffmpeg::first_render_node();
            if (!node) return nullptr;
            return ffmpeg::open_libavcodec_h264_encoder(name, config, node);
          }
          return ffmpeg::open_libavcodec_h264_encoder(name, config);
        }};
  };
  std::vector<share::EncoderCandidate> candidates{
      libavcodec("h264_vaapi", EncoderKind::kHardware),
      libavcodec("h264_nvenc", EncoderKind::kHardware),
      libavcodec("h264_qsv", EncoderKind::kHardware),
      libavcodec("libx264", EncoderKind::kSoftware),
  };
#ifdef VELMORA_HAVE_OPENH264
  candidates.push_back({"openh264", EncoderKind::kSoftware, openh264::open_openh264_encoder});
#endif
  return candidates;
}

}  // namespace velmora::platform
