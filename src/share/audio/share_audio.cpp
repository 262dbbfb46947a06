#include "share/audio/share_audio.h"

#include <pthread.h>

#include <system_error>
#include <thread>

#include "share/audio/pcm_byte_queue.h"

namespace velmora::share {
namespace {

constexpr std::chrono::milliseconds kStopCheckInterval{200};

}  // namespace

void run_share_audio(LoopbackCapture& capture, const ShareStopFlag& stop_flag, NativeAudioSource& source) {
  PcmByteQueue queue;
  AudioBlock block;
  while (!stop_flag.is_raised()) {
    const LoopbackPacket packet = capture.wait_for_packet(kStopCheckInterval);
    if (packet.status == LoopbackPacket::Status::kFailed) return;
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
}

std::optional<std::string> start_share_audio(LoopbackCaptureOpener open_capture, AudioTarget target,
                                             std::shared_ptr<const ShareStopFlag> stop_flag,
                                             std::shared_ptr<NativeAudioSource> source) {
  try {
    std::thread thread([open_capture = std::move(open_capture), target, stop_flag = std::move(stop_flag),
                        source = std::move(source)] {
      pthread_setname_np(pthread_self(), "share-audio");
      auto opened = open_capture(target);
      // A capture that cannot start ends only the sound; nobody is told.
      if (auto* capture = std::get_if<std::unique_ptr<LoopbackCapture>>(&opened); capture && *capture) {
        run_share_audio(**capture, *stop_flag, *source);
      }
    });
    thread.detach();
    return std::nullopt;
  } catch (const std::system_error& error) {
    return error.code().message();
  }
}

}  // namespace velmora::share
