#include "share/audio/share_audio.h"

#include "share/audio/pcm_byte_queue.h"
#include "share/worker_thread.h"

namespace velmora::share {
namespace {

constexpr std::chrono::milliseconds kStopCheckInterval{200};

}  // namespace

std::optional<std::string> run_share_audio(LoopbackCapture& capture, const ShareStopFlag& stop_flag,
                                           NativeAudioSource& source) {
  PcmByteQueue queue;
  AudioBlock block;
  while (!stop_flag.is_raised()) {
    LoopbackPacket packet = capture.wait_for_packet(kStopCheckInterval);
    if (packet.status == LoopbackPacket::Status::kFailed) return std::move(packet.error);
    if (packet.status == LoopbackPacket::Status::kTimedOut) continue;
    if (packet.is_silent) {
      queue.append_silence(packet.bytes.size());
    } else {
      queue.append(packet.bytes);
    }
    // Whole blocks go out even when the flag was raised meanwhile; the flag is read again before
    // the next wait.
    while (queue.take_block(block)) source.capture_frame(block);
  }
  return std::nullopt;
}

std::optional<std::string> start_share_audio(LoopbackCaptureOpener open_capture, AudioTarget target,
                                             std::shared_ptr<const ShareStopFlag> stop_flag,
                                             std::shared_ptr<NativeAudioSource> source, UserNotice tell_user) {
  return start_worker_thread("share-audio", [open_capture = std::move(open_capture), target,
                                             stop_flag = std::move(stop_flag), source = std::move(source),
                                             tell_user = std::move(tell_user)] {
    // Both failures end only the sound; the picture goes on, and the user learns why the stream is
    // silent (unless the share is ending anyway).
    const auto tell = [&](const std::string& text) {
      if (tell_user && !stop_flag->is_raised()) tell_user(text);
    };
    auto opened = open_capture(target);
    if (auto* error = std::get_if<std::string>(&opened)) {
      tell(kSoundUnavailablePrefix + *error);
      return;
    }
    auto& capture = std::get<std::unique_ptr<LoopbackCapture>>(opened);
    if (!capture) return;
    if (auto error = run_share_audio(*capture, *stop_flag, *source)) tell(kSoundLostPrefix + *error);
  });
}

}  // namespace velmora::share
