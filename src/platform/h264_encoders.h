#pragma once

#include <vector>

#include "share/encoder/h264_encoder.h"

namespace velmora::platform {

// The H.264 encoders of this system in the order the share tries them: hardware first
// (VA-API on the first render node, NVENC, Quick Sync), then software (x264, then OpenH264 when
// the program was built with it).
std::vector<share::EncoderCandidate> h264_encoder_candidates();

}  // namespace velmora::platform
