/*
 * Paces key-frame requests using a pending flag and the time of the last answered one.
 */
#include "share/encoder/keyframe_requests.h"

namespace velmora::share {

std::optional<KeyframeRequests::Clock::time_point> KeyframeRequests::due_at() const {
  if (!is_pending_) return std::nullopt;
  // Never answered before: the earliest time point, so any now is due at once.
  if (!last_answered_) return Clock::time_point::min();
  return *last_answered_ + kMinRequestedKeyframeInterval;
}

bool KeyframeRequests::is_due(Clock::time_point now) const {
  const auto due = due_at();
  return due && now >= *due;
}

bool KeyframeRequests::take_due(Clock::time_point now) {
  if (!is_due(now)) return false;
  is_pending_ = false;
  last_answered_ = now;
  return true;
}

}  // namespace velmora::share
