#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "share/encoder/h264_encoder.h"

namespace velmora::platform::ffmpeg {

// The first VA-API render node (/dev/dri/renderD128 and up); none when the machine has none.
std::optional<std::string> first_render_node();

// Opens libavcodec's encoder of that name ("h264_vaapi", "h264_nvenc", "h264_qsv", "libx264")
// for low-delay screen video; null when any step fails (no such encoder, no device, refused
// settings). h264_vaapi runs on `render_node`, which must be given for it.
std::unique_ptr<share::H264Encoder> open_libavcodec_h264_encoder(
    std::string_view codec_name, const share::EncoderConfig& config,
    const std::optional<std::string>& render_node = std::nullopt);

}  // namespace velmora::platform::ffmpeg
