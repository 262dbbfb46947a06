#pragma once

#include <memory>

#include "share/encoder/h264_encoder.h"

namespace velmora::platform::openh264 {

// Opens an OpenH264 encoder for low-delay screen video (Baseline, real-time screen content, a
// key frame every 4 × fps frames, bit-rate control at the given rate); null when it refuses the
// settings.
share::EncoderOpening open_openh264_encoder(const share::EncoderConfig& config);

}  // namespace velmora::platform::openh264
