#include "share/lifecycle/share_lifecycle.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <cstdlib>
#include <string>

#include "shell/fatal.h"
#include "shell/proxy_variables.h"

namespace velmora::share {
namespace {

constexpr std::chrono::milliseconds kWatchInterval{300};

// Closing waits on the room client; it runs on a thread of its own so that a room that never
// answers holds no shared thread. The work captures by reference only: GCC 12 may destroy a
// temporary of a co_await expression twice, which a captured handle would not survive.
boost::asio::awaitable<void> close_room(runtime::Runtime& runtime, const std::shared_ptr<MediaRoom>& room) {
  co_await runtime.run_on_own_thread([&room] { room->close(); });
}

RoomOptions share_room_options() { return RoomOptions{}; }

// Starts the watcher on a strand of its own: an event that arrives wakes it without racing its wait.
void spawn_watcher(runtime::Runtime& runtime, std::shared_ptr<ShareStopFlag> stop, std::shared_ptr<MediaRoom> room,
                   ShareEndedEmitter emit_share_ended) {
  boost::asio::co_spawn(boost::asio::make_strand(runtime.executor()),
                        watch_share(runtime, std::move(stop), std::move(room), std::move(emit_share_ended)),
                        [](std::exception_ptr failure) {
                          if (!failure) return;
                          try {
                            std::rethrow_exception(failure);
                          } catch (const std::exception& error) {
                            shell::fatal(std::string("share watcher failed: ") + error.what());
                          } catch (...) {
                            shell::fatal("share watcher failed");
                          }
                        });
}

}  // namespace

boost::asio::awaitable<void> stop_active_share(runtime::Runtime& runtime, ShareState& state) {
  std::shared_ptr<ShareSession> session = state.with([](auto& stored) { return std::exchange(stored, nullptr); });
  if (!session) co_return;
  session->stop->raise();
  co_await close_room(runtime, session->room);
}

boost::asio::awaitable<void> watch_share(runtime::Runtime& runtime, std::shared_ptr<ShareStopFlag> stop,
                                         std::shared_ptr<MediaRoom> room, ShareEndedEmitter emit_share_ended) {
  std::string cause;
  for (;;) {
    RoomEventQueue::Next next = co_await room->events().next(kWatchInterval);
    if (next.result == RoomEventQueue::WaitResult::kTimedOut) {
      if (stop->is_raised()) break;
      continue;
    }
    cause = std::move(next.cause);
    break;
  }
  // A worker's failure is told when the room itself gave no cause of its own.
  if (cause.empty()) cause = stop->failure().value_or("");
  stop->raise();
  co_await close_room(runtime, room);
  if (!emit_share_ended) co_return;
  emit_share_ended(cause.empty() ? std::nullopt : std::optional<std::string>(kShareBrokeOffPrefix + cause));
}

boost::asio::awaitable<std::optional<std::string>> share_start(runtime::Runtime& runtime, ShareState& state,
                                                               StartArgs args, ShareParts parts) {
  co_await stop_active_share(runtime, state);
  for (const std::string_view name : shell::kProxyVariables) ::unsetenv(std::string(name).c_str());

  // A source that cannot be captured fails here, before the room sees a participant that would
  // only come and go. The capture's start below may still fail: the item can go in between.
  if (auto unusable = co_await runtime.run_blocking(
          [&] { return check_capture(*parts.capture, args.source, args.fps); })) {
    co_return kCaptureFailedPrefix + *unusable;
  }

  auto connected = co_await runtime.run_on_own_thread(
      [&] { return parts.rooms->connect(args.url, args.token, share_room_options()); });
  if (auto* error = std::get_if<std::string>(&connected)) co_return kConnectFailedPrefix + *error;
  std::shared_ptr<MediaRoom> room = std::get<std::shared_ptr<MediaRoom>>(std::move(connected));
  auto stop = std::make_shared<ShareStopFlag>();

  // The picture is never larger than the track says: a larger source is scaled down to this.
  const VideoSize video_size = share_video_size(args.bitrate);
  VideoPublication video;
  video.width = video_size.width;
  video.height = video_size.height;
  video.max_bitrate_bps = args.bitrate;
  auto published = co_await runtime.run_on_own_thread([&] { return room->publish_video(video); });
  if (auto* error = std::get_if<std::string>(&published)) {
    // A participant without its track would stay in the room as a ghost: leave explicitly.
    co_await close_room(runtime, room);
    co_return kPublishVideoFailedPrefix + *error;
  }
  auto video_source = std::get<std::shared_ptr<NativeVideoSource>>(std::move(published));

  auto [sender, receiver] = FrameChannel::create();
  ShareEncoderArgs encoder{std::move(receiver), video_source, stop, args.fps, args.bitrate,
                           parts.encoder_candidates ? parts.encoder_candidates() : std::vector<EncoderCandidate>{}};
  if (auto error = parts.start_encoder(std::move(encoder))) {
    co_await close_room(runtime, room);
    co_return *error;
  }

  // Without the system's capture highlight first; a window that cannot be taken so is taken with
  // the system's default. Only the second failure is told.
  std::optional<std::string> capture_error = co_await runtime.run_blocking([&] {
    auto first = start_capture(*parts.capture, args.source, args.fps, CaptureBorder::kWithoutBorder,
                               video_size, sender, stop);
    if (!first || !parts.capture->offers_border_choice()) return first;
    return start_capture(*parts.capture, args.source, args.fps, CaptureBorder::kSystemDefault,
                         video_size, sender, stop);
  });
  // The capture holds the only sending end from here on: its end closes the queue.
  sender = FrameSender();
  if (capture_error) {
    stop->raise();
    co_await close_room(runtime, room);
    co_return kCaptureFailedPrefix + *capture_error;
  }

  // A window whose program cannot be known shares no sound at all, and the user is told: every
  // other program's sound would otherwise go out as the window's.
  // Asking for the window's process waits on the display server.
  std::optional<AudioTarget> target;
  if (args.audio) {
    target = co_await runtime.run_blocking(
        [&] { return choose_audio_target(args.source, parts.window_process_id, parts.own_process_id); });
    if (!target && parts.tell_user) parts.tell_user(kWindowSoundUnknownText);
  }
  if (target) {
    auto sound = co_await runtime.run_on_own_thread([&] { return room->publish_audio(AudioPublication{}); });
    // A refused sound track leaves the share without sound.
    if (auto* audio_source = std::get_if<std::shared_ptr<NativeAudioSource>>(&sound)) {
      if (auto error = parts.start_sound(parts.open_sound, *target, stop, *audio_source, parts.tell_user)) {
        // Nothing could stop the capture and the encoder once this answer is given: end them.
        stop->raise();
        co_await close_room(runtime, room);
        co_return *error;
      }
    }
  }

  spawn_watcher(runtime, stop, room, std::move(parts.emit_share_ended));
  // Whatever is stored now is replaced, and only released: it was stopped by whoever stored it last.
  auto session = std::make_shared<ShareSession>(ShareSession{stop, room});
  state.with([&](auto& stored) { stored = std::move(session); });
  co_return std::nullopt;
}

}  // namespace velmora::share
