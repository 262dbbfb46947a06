#pragma once

#include <chrono>
#include <optional>

namespace velmora::share {

// Requested key frames are answered at most this often. A viewer that subscribes and
// unsubscribes many times a second would otherwise make the encoder send key frames back to back,
// each many times the size of a delta frame.
inline constexpr std::chrono::milliseconds kMinRequestedKeyframeInterval{300};

// The key frames the receiving side asks for, paced: a request that comes too soon after the last
// answered one waits for its turn instead of being dropped, so the viewer that asked still gets
// its picture. Used by the encoder thread only.
class KeyframeRequests {
 public:
  using Clock = std::chrono::steady_clock;

  void note_request() { is_pending_ = true; }
  // Whether a waiting request may be answered at `now`.
  bool is_due(Clock::time_point now) const;
  // True when the picture encoded at `now` must be a key frame; the request is then answered.
  bool take_due(Clock::time_point now);
  // When a waiting request may be answered; none when nothing waits.
  std::optional<Clock::time_point> due_at() const;

 private:
  bool is_pending_ = false;
  std::optional<Clock::time_point> last_answered_;
};

}  // namespace velmora::share
