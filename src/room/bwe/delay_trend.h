#pragma once

#include <cstdint>
#include <deque>
#include <optional>

#include "room/bwe/packet_groups.h"

namespace velmora::room::bwe {

// What the delay between our packet groups says about the path.
enum class PathUse {
  // The delay holds still: the path carries what we send.
  kNormal,
  // The delay grows: a queue builds up on the path, we send more than it carries.
  kOverusing,
  // The delay shrinks: a queue drains.
  kUnderusing,
};

// The trend of the delay that builds up between packet groups: a line fitted through the last
// groups' accumulated, smoothed delay against their arrival time. Its slope, against a threshold
// that adapts to how noisy the path is, tells whether a queue builds up before any packet is lost.
//
// A sender or receiver that waits for the processor holds packets up too, but only now and then
// and only ever later, never sooner: the trend follows the lower of each two groups' delays, and
// an overuse must last several groups while the delay stays above the lowest of the window. A
// queue on the path delays every group that passes while it lasts, and keeps growing while we
// send more than the path carries.
class DelayTrend {
 public:
  PathUse add(const GroupDelta& delta);
  PathUse state() const { return state_; }
  // The last slope, scaled as the threshold is (for tests and figures).
  double modified_trend() const { return modified_trend_; }
  double threshold() const { return threshold_ms_; }

  // Groups come a frame apart (30 or 60 a second): ten of them span a sixth to a third of a
  // second, short enough to see a queue before a router's buffer of a quarter second overflows.
  static constexpr std::size_t kWindow = 10;

 private:
  void update_threshold(double modified_trend, std::int64_t now_ms);
  // The slope of the smoothed delay over the window, in ms per ms.
  std::optional<double> fitted_slope() const;

  struct Point {
    double arrival_ms;  // since the first group
    double smoothed_delay_ms;
    double lower_delay_ms;  // the lower of this group's and the one before's accumulated delay
  };
  std::deque<Point> window_;
  std::optional<std::int64_t> first_arrival_us_;
  double accumulated_delay_ms_ = 0;
  double smoothed_delay_ms_ = 0;
  std::size_t deltas_ = 0;
  double previous_trend_ = 0;
  double modified_trend_ = 0;
  double threshold_ms_ = 12.5;
  std::optional<std::int64_t> last_threshold_update_ms_;
  double overusing_ms_ = -1;
  int overuse_count_ = 0;
  std::optional<std::int64_t> last_arrival_us_;
  PathUse state_ = PathUse::kNormal;
};

}  // namespace velmora::room::bwe
