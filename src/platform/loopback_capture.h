#pragma once

#include <memory>
#include <string>
#include <variant>

#include "share/audio/audio_target.h"
#include "share/audio/loopback_capture.h"

namespace velmora::platform {

// The sound the target plays, from the sound server the program uses; the error text when the
// capture cannot start. Opened on the thread that will read it.
std::variant<std::unique_ptr<share::LoopbackCapture>, std::string> open_loopback_capture(
    const share::AudioTarget& target);

}  // namespace velmora::platform
