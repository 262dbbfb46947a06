#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "share/audio/audio_target.h"
#include "share/audio/loopback_capture.h"
#include "share/audio/native_audio_source.h"
#include "share/share_stop_flag.h"

namespace velmora::share {

// Opens the system's sound capture for a target, on the calling thread; an error text when the
// capture cannot start.
using LoopbackCaptureOpener =
    std::function<std::variant<std::unique_ptr<LoopbackCapture>, std::string>(const AudioTarget&)>;

// The body of the thread "share-audio" once its capture is open: reads packets, cuts them into
// 10 ms blocks and hands each to the source, until the stop flag is raised or the capture fails.
// The stop flag is read before every wait of at most 200 ms; this never raises it.
void run_share_audio(LoopbackCapture& capture, const ShareStopFlag& stop_flag, NativeAudioSource& source);

// Starts the thread "share-audio" for one share. The thread opens the capture itself and owns it;
// a failure to open it, or a later failure of the capture, ends only the sound. Answers the
// system's text when the thread cannot be created.
std::optional<std::string> start_share_audio(LoopbackCaptureOpener open_capture, AudioTarget target,
                                             std::shared_ptr<const ShareStopFlag> stop_flag,
                                             std::shared_ptr<NativeAudioSource> source);

}  // namespace velmora::share
