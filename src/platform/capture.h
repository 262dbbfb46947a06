#pragma once

#include <memory>

#include "share/capture/capture_backend.h"

namespace velmora::platform {

// The capture of the display the program runs on.
std::unique_ptr<share::CaptureBackend> open_capture_backend();

}  // namespace velmora::platform
