#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <variant>

#include "share/audio/native_audio_source.h"
#include "share/lifecycle/room_event_queue.h"
#include "share/native_video_source.h"

namespace velmora::share {

// How the share's participant joins the room.
struct RoomOptions {
  // Sent with the join request: the stream participant receives nothing.
  bool is_auto_subscribe = false;
  bool is_adaptive_stream = false;
  // Failed joins tried again, at most this many times.
  int join_retries = 3;
};

enum class TrackSource { kScreenShare, kScreenShareAudio };

// The track "screen": H.264 access units the encoder thread pushes, forwarded without encoding
// them again.
struct VideoPublication {
  std::string track_name = "screen";
  std::uint32_t width = 1920;
  std::uint32_t height = 1080;
  std::uint64_t max_bitrate_bps = 0;
  TrackSource source = TrackSource::kScreenShare;
  bool is_dtx = true;
  bool is_red = true;
  std::string stream;
};

// The track "screen-audio": 10 ms blocks of 48000 Hz stereo PCM.
struct AudioPublication {
  std::string track_name = "screen-audio";
  std::uint32_t sample_rate = 48000;
  std::uint32_t channels = 2;
  std::chrono::milliseconds queue{100};
  std::uint64_t max_bitrate_bps = 128000;
  TrackSource source = TrackSource::kScreenShareAudio;
  bool is_dtx = false;
  bool is_red = false;
  std::string stream;
};

// A connected media room of the share's participant. Its calls block until the room client has
// answered; the share's tasks make them off the runtime's workers. Any thread.
class MediaRoom {
 public:
  virtual ~MediaRoom() = default;

  // Creates the source and its track and publishes it: the source to feed, or the error's text.
  virtual std::variant<std::shared_ptr<NativeVideoSource>, std::string> publish_video(
      const VideoPublication& publication) = 0;
  virtual std::variant<std::shared_ptr<NativeAudioSource>, std::string> publish_audio(
      const AudioPublication& publication) = 0;
  // Leaves the room and waits until it is closed; closing a closed room completes at once.
  virtual void close() = 0;
  // The room's events, in order, until the room is gone.
  virtual RoomEventQueue& events() = 0;
};

class MediaRoomConnector {
 public:
  virtual ~MediaRoomConnector() = default;
  // Joins the room: the connected room, or the error's text.
  virtual std::variant<std::shared_ptr<MediaRoom>, std::string> connect(const std::string& url,
                                                                        const std::string& token,
                                                                        const RoomOptions& options) = 0;
};

}  // namespace velmora::share
