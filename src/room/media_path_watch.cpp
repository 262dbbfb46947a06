#include "room/media_path_watch.h"

#include <algorithm>

namespace velmora::room {
namespace {

std::string connection_name(PeerRole role) {
  return role == PeerRole::kPublisher ? "the publishing media connection" : "the receiving media connection";
}

std::string in_seconds(std::chrono::milliseconds duration) {
  const auto tenths = duration.count() / 100;
  std::string text = std::to_string(tenths / 10);
  if (tenths % 10 != 0) text += "." + std::to_string(tenths % 10);
  return text + " s";
}

}  // namespace

std::optional<std::string> MediaPathWatch::check(PeerRole role, const MediaActivity& activity,
                                                 MediaActivity::Clock::time_point now) {
  Seen& seen = role == PeerRole::kPublisher ? publisher_ : subscriber_;
  const std::string name = connection_name(role);
  if (activity.engine_error) return name + " broke: " + *activity.engine_error;
  if (activity.state == MediaActivity::State::kFailed) return name + " failed";
  if (activity.state == MediaActivity::State::kClosed) return name + " was closed";

  if (activity.state == MediaActivity::State::kDisconnected) {
    if (!seen.disconnected_since) seen.disconnected_since = now;
    if (now - *seen.disconnected_since >= limits_.disconnected)
      return name + " has been disconnected for " + in_seconds(limits_.disconnected);
  } else {
    seen.disconnected_since.reset();
  }

  const bool is_sending = activity.last_media_sent && now - *activity.last_media_sent < limits_.sending_gap;
  if (!is_sending) {
    seen.sending_since.reset();
    return std::nullopt;
  }
  if (!seen.sending_since) seen.sending_since = now;
  // Reports from before this run of sending say nothing about it.
  auto heard = *seen.sending_since;
  if (activity.last_feedback) heard = std::max(heard, *activity.last_feedback);
  if (now - heard >= limits_.silence)
    return "the media server has reported nothing back for " + in_seconds(limits_.silence) +
           " while we sent: the media path is lost";
  return std::nullopt;
}

}  // namespace velmora::room
