#include "room/bwe/delay_trend.h"

#include <algorithm>
#include <cmath>

namespace velmora::room::bwe {
namespace {

// The smoothing of the accumulated delay, per 5 ms between groups: with frames sent in bursts
// a group comes every frame, and a fixed factor per group would lag by a third of a second.
constexpr double kSmoothingPer5Ms = 0.9;
// The slope is scaled by the number of deltas seen (at most 60) and this gain before it meets
// the threshold, so that a short window does not cry wolf.
constexpr double kThresholdGain = 4.0;
constexpr std::size_t kMaxDeltasCounted = 60;
// How quickly the threshold follows the trend: slowly up, quickly down.
constexpr double kThresholdUp = 0.0087;
constexpr double kThresholdDown = 0.039;
constexpr double kMinThresholdMs = 6;
constexpr double kMaxThresholdMs = 600;
// A trend above the threshold over this many groups and this long (and rising) is an overuse:
// a processor that was late for a group or two has caught up by then, a queue has not.
constexpr int kOverusingGroups = 3;
constexpr double kOverusingTimeMs = 60;
// Only while the delay stands this far above the lowest of the window: a trend still raised by
// groups that were held up a moment ago says nothing once the delay is back where it was.
constexpr double kStandingDelayMs = 5;

}  // namespace

std::optional<double> DelayTrend::fitted_slope() const {
  double sum_x = 0;
  double sum_y = 0;
  for (const Point& point : window_) {
    sum_x += point.arrival_ms;
    sum_y += point.smoothed_delay_ms;
  }
  const double mean_x = sum_x / static_cast<double>(window_.size());
  const double mean_y = sum_y / static_cast<double>(window_.size());
  double numerator = 0;
  double denominator = 0;
  for (const Point& point : window_) {
    numerator += (point.arrival_ms - mean_x) * (point.smoothed_delay_ms - mean_y);
    denominator += (point.arrival_ms - mean_x) * (point.arrival_ms - mean_x);
  }
  if (denominator == 0) return std::nullopt;
  return numerator / denominator;
}

PathUse DelayTrend::add(const GroupDelta& delta) {
  const double variation_ms = static_cast<double>(delta.arrival_delta_us - delta.send_delta_us) / 1000.0;
  if (!first_arrival_us_) first_arrival_us_ = delta.arrival_time_us;
  const double elapsed_ms = static_cast<double>(delta.arrival_time_us - *first_arrival_us_) / 1000.0;
  const double since_last_ms =
      last_arrival_us_ ? static_cast<double>(delta.arrival_time_us - *last_arrival_us_) / 1000.0 : 0;
  last_arrival_us_ = delta.arrival_time_us;

  ++deltas_;
  // A delay that only one group saw was a wait for the processor, not a queue.
  const double lower_delay_ms = std::min(accumulated_delay_ms_, accumulated_delay_ms_ + variation_ms);
  accumulated_delay_ms_ += variation_ms;
  const double smoothing = std::pow(kSmoothingPer5Ms, std::clamp(since_last_ms, 5.0, 100.0) / 5.0);
  smoothed_delay_ms_ = smoothing * smoothed_delay_ms_ + (1 - smoothing) * lower_delay_ms;
  window_.push_back({elapsed_ms, smoothed_delay_ms_, lower_delay_ms});
  if (window_.size() > kWindow) window_.pop_front();
  if (window_.size() < kWindow) return state_;
  const double slope = fitted_slope().value_or(0);
  const double lowest_delay_ms =
      std::min_element(window_.begin(), window_.end(), [](const Point& a, const Point& b) {
        return a.lower_delay_ms < b.lower_delay_ms;
      })->lower_delay_ms;
  const bool is_delay_standing = lower_delay_ms - lowest_delay_ms > kStandingDelayMs;

  modified_trend_ = static_cast<double>(std::min(deltas_, kMaxDeltasCounted)) * slope * kThresholdGain;
  if (modified_trend_ > threshold_ms_ && is_delay_standing) {
    overusing_ms_ = overusing_ms_ < 0 ? since_last_ms / 2 : overusing_ms_ + since_last_ms;
    ++overuse_count_;
    if (overusing_ms_ > kOverusingTimeMs && overuse_count_ >= kOverusingGroups && modified_trend_ >= previous_trend_) {
      overusing_ms_ = 0;
      overuse_count_ = 0;
      state_ = PathUse::kOverusing;
    }
  } else if (modified_trend_ < -threshold_ms_) {
    overusing_ms_ = -1;
    overuse_count_ = 0;
    state_ = PathUse::kUnderusing;
  } else {
    overusing_ms_ = -1;
    overuse_count_ = 0;
    state_ = PathUse::kNormal;
  }
  previous_trend_ = modified_trend_;
  update_threshold(modified_trend_, delta.arrival_time_us / 1000);
  return state_;
}

void DelayTrend::update_threshold(double modified_trend, std::int64_t now_ms) {
  if (!last_threshold_update_ms_) last_threshold_update_ms_ = now_ms;
  const double magnitude = std::fabs(modified_trend);
  // A sudden spike (a route change, a frozen receiver) must not drag the threshold along.
  if (magnitude > threshold_ms_ + 15) {
    last_threshold_update_ms_ = now_ms;
    return;
  }
  const double k = magnitude < threshold_ms_ ? kThresholdDown : kThresholdUp;
  const double elapsed_ms = static_cast<double>(std::min<std::int64_t>(now_ms - *last_threshold_update_ms_, 100));
  threshold_ms_ = std::clamp(threshold_ms_ + k * (magnitude - threshold_ms_) * elapsed_ms, kMinThresholdMs, kMaxThresholdMs);
  last_threshold_update_ms_ = now_ms;
}

}  // namespace velmora::room::bwe
