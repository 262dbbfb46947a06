#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "share/encoder/h264_encoder.h"

namespace velmora::platform::ffmpeg {

// The first VA-API render node (/dev/dri/renderD128 and up); none when the machine has none.
std::optional<std::string> first_render_node();

// libavcodec's H.264 encoders as candidates of the share, in the order it tries them: the
// hardware ones (h264_vaapi, h264_nvenc, h264_qsv), then x264. Each is set up from its own row of
// one table; one that cannot change its rate while it runs is reopened at the new rate
// (share::ReopeningEncoder). A VA-API render node is looked for at every opening: a GPU may come
// or go while the program runs.
std::vector<share::EncoderCandidate> libavcodec_h264_candidates();

// Opens the encoder of that name from the table for low-delay screen video; null when it is not
// in the table or any step fails (no such encoder in the library, no device, refused settings).
// A VA-API encoder runs on `render_node`, or on the first one when none is given.
std::unique_ptr<share::H264Encoder> open_libavcodec_h264_encoder(
    std::string_view codec_name, const share::EncoderConfig& config,
    const std::optional<std::string>& render_node = std::nullopt);

}  // namespace velmora::platform::ffmpeg
