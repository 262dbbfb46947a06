#pragma once

// Boost 1.74's awaitable.hpp uses std::exchange without including <utility>.
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "runtime/runtime.h"
#include "share/audio/audio_target.h"
#include "share/audio/share_audio.h"
#include "share/capture/capture_backend.h"
#include "share/capture/start_capture.h"
#include "share/encoder/share_encoder.h"
#include "share/lifecycle/media_room.h"
#include "share/lifecycle/share_session.h"
#include "share/start_args.h"

namespace velmora::share {

inline constexpr char kConnectFailedPrefix[] = "Не удалось подключиться: ";
inline constexpr char kPublishVideoFailedPrefix[] = "Не удалось опубликовать видео: ";
inline constexpr char kCaptureFailedPrefix[] = "Не удалось захватить экран: ";
// A running share that something ended against the user's will tells the page why.
inline constexpr char kShareBrokeOffPrefix[] = "Демонстрация прервана: ";

// Tells every web view that the share has ended: with the text of what broke it off, or with
// nothing when it ended as asked (a stop, the window closing). Any thread.
using ShareEndedEmitter = std::function<void(std::optional<std::string> broke_off)>;

// What a share is made of on this system. The starters of the two threads can be replaced, so
// that a thread the system refuses can be shown.
struct ShareParts {
  std::shared_ptr<MediaRoomConnector> rooms;
  std::shared_ptr<CaptureBackend> capture;
  std::function<std::vector<EncoderCandidate>()> encoder_candidates;
  LoopbackCaptureOpener open_sound;
  WindowProcessLookup window_process_id;
  std::uint32_t own_process_id = 0;
  ShareEndedEmitter emit_share_ended;
  // Shows a notice in every web view: why the share carries no sound. Any thread.
  UserNotice tell_user;
  std::function<std::optional<std::string>(ShareEncoderArgs)> start_encoder = start_share_encoder_thread;
  std::function<std::optional<std::string>(LoopbackCaptureOpener, AudioTarget, std::shared_ptr<const ShareStopFlag>,
                                           std::shared_ptr<NativeAudioSource>, UserNotice)>
      start_sound = start_share_audio;
};

// Stops whatever share runs, checks that the source can be captured, then connects the stream
// participant, publishes "screen" (and "screen-audio" when asked), starts the encoder thread, the
// capture and the sound, leaves a watcher that ends the share, and stores the share. None once it
// runs, or the error text.
boost::asio::awaitable<std::optional<std::string>> share_start(runtime::Runtime& runtime, ShareState& state,
                                                               StartArgs args, ShareParts parts);

// Takes the stored share out, raises its stop flag and closes its room; nothing when none runs.
boost::asio::awaitable<void> stop_active_share(runtime::Runtime& runtime, ShareState& state);

// Watches one share until a connection change, the end of the room, or the stop flag (read after
// every 300 ms without an event) ends it; then raises the flag, closes the room and emits
// `share-ended`, with the cause when a failure ended it.
boost::asio::awaitable<void> watch_share(runtime::Runtime& runtime, std::shared_ptr<ShareStopFlag> stop,
                                         std::shared_ptr<MediaRoom> room, ShareEndedEmitter emit_share_ended);

}  // namespace velmora::share
