#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "share/capture/capture_backend.h"
#include "share/frame_channel.h"
#include "share/share_stop_flag.h"
#include "share/video_size.h"

namespace velmora::share {

// Whether the source can be captured now, without starting anything: none, or the text its start
// would fail with ("bad source", "bad source id", "unknown source" or the capture's own).
std::optional<std::string> check_capture(CaptureBackend& backend, std::string_view source,
                                         std::uint32_t fps);

// Starts capturing the source ("screen:<n>" or "window:<n>") into the queue, its pictures scaled
// down into `limit` when larger, and waits until the capture runs. None on success: the capture then holds the sending end and runs on until the
// stop flag, the closing of its window or monitor, or a failed read ends it (which closes the
// queue). Otherwise the error text: "bad source", "bad source id", "unknown source" or the
// capture's own; the sending end is released then.
std::optional<std::string> start_capture(CaptureBackend& backend, std::string_view source,
                                         std::uint32_t fps, CaptureBorder border, VideoSize limit,
                                         FrameSender sender, std::shared_ptr<ShareStopFlag> stop);

}  // namespace velmora::share
