#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "room/signal_messages.h"

namespace velmora::room {

// What one peer connection of the room has seen lately, as its media engine reports it.
struct MediaActivity {
  using Clock = std::chrono::steady_clock;
  // The worse of the connection's ICE state and its own state.
  enum class State { kNew, kConnecting, kConnected, kDisconnected, kFailed, kClosed };
  State state = State::kNew;
  // The last RTP packet we handed to the connection, and the last RTCP that arrived on it.
  std::optional<Clock::time_point> last_media_sent;
  std::optional<Clock::time_point> last_feedback;
  // The first error the connection's pipeline reported.
  std::optional<std::string> engine_error;
};

// Tells when a room's media path has died while its signalling still lives: the connection
// failed, stayed disconnected, its pipeline broke, or we keep sending and the server reports
// nothing back (a receiver that gets our packets answers with reports about them several times
// a second). Not thread-safe: one watcher asks it, about once every half second.
class MediaPathWatch {
 public:
  struct Limits {
    // Sending with no report coming back for this long means nobody receives.
    std::chrono::milliseconds silence{6000};
    // A disconnected connection may come back by itself this long.
    std::chrono::milliseconds disconnected{5000};
    // A gap in sending this long is a pause: the silence counts anew once sending resumes.
    std::chrono::milliseconds sending_gap{2000};
  };

  MediaPathWatch() = default;
  explicit MediaPathWatch(Limits limits) : limits_(limits) {}

  // The cause when `role`'s connection can carry no media any more, else nothing.
  std::optional<std::string> check(PeerRole role, const MediaActivity& activity, MediaActivity::Clock::time_point now);

 private:
  struct Seen {
    // Since when we have been sending without a pause, and since when the connection is down.
    std::optional<MediaActivity::Clock::time_point> sending_since;
    std::optional<MediaActivity::Clock::time_point> disconnected_since;
  };

  Limits limits_;
  Seen publisher_;
  Seen subscriber_;
};

}  // namespace velmora::room
