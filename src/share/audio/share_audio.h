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

// What the user is told when the share's sound stops or never starts; the cause's own text follows
// the second and the third.
inline constexpr char kWindowSoundUnknownText[] =
    "Звук окна не транслируется: не удалось узнать, какой программе оно принадлежит";
inline constexpr char kSoundUnavailablePrefix[] = "Звук не транслируется: ";
inline constexpr char kSoundLostPrefix[] = "Звук трансляции прервался: ";

// Shows the user a one-line notice. Any thread.
using UserNotice = std::function<void(const std::string& text)>;

// Opens the system's sound capture for a target, on the calling thread; an error text when the
// capture cannot start.
using LoopbackCaptureOpener =
    std::function<std::variant<std::unique_ptr<LoopbackCapture>, std::string>(const AudioTarget&)>;

// The body of the thread "share-audio" once its capture is open: reads packets, cuts them into
// 10 ms blocks and hands each to the source, until the stop flag is raised or the capture fails.
// The stop flag is read before every wait of at most 200 ms; this never raises it. None when the
// flag ended it, or the capture's error.
std::optional<std::string> run_share_audio(LoopbackCapture& capture, const ShareStopFlag& stop_flag,
                                           NativeAudioSource& source);

// Starts the thread "share-audio" for one share. The thread opens the capture itself and owns it;
// a failure to open it, or a later failure of the capture (the sound server went away), ends only
// the sound, and the user is told so. Answers the system's text when the thread cannot be created.
std::optional<std::string> start_share_audio(LoopbackCaptureOpener open_capture, AudioTarget target,
                                             std::shared_ptr<const ShareStopFlag> stop_flag,
                                             std::shared_ptr<NativeAudioSource> source, UserNotice tell_user);

}  // namespace velmora::share
