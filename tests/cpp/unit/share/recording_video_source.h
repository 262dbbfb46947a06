#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <span>
#include <utility>
#include <vector>

#include "share/native_video_source.h"

namespace velmora::testing {

// Stands in for the room client's video source: keeps every pushed access unit and answers
// key-frame requests and rate states the test sets. Safe from any thread.
class RecordingVideoSource final : public share::NativeVideoSource {
 public:
  struct Pushed {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    EncodedFrameInfo info;
    std::vector<std::uint8_t> bytes;
  };

  bool take_keyframe_request() override {
    const std::lock_guard lock(mutex_);
    return std::exchange(is_keyframe_requested_, false);
  }
  RateControlState rate_control_state() override {
    const std::lock_guard lock(mutex_);
    return rate_;
  }
  void push_encoded_frame(std::uint32_t width, std::uint32_t height, const EncodedFrameInfo& info,
                          std::span<const std::uint8_t> access_unit) override {
    {
      const std::lock_guard lock(mutex_);
      pushed_.push_back({width, height, info, {access_unit.begin(), access_unit.end()}});
    }
    changed_.notify_all();
  }

  void request_keyframe() {
    const std::lock_guard lock(mutex_);
    is_keyframe_requested_ = true;
  }
  void set_rate(RateControlState rate) {
    const std::lock_guard lock(mutex_);
    rate_ = rate;
  }
  std::vector<Pushed> pushed() {
    const std::lock_guard lock(mutex_);
    return pushed_;
  }
  // Waits until at least `count` units were pushed; false after the time limit.
  bool wait_for_pushed(std::size_t count,
                       std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return pushed_.size() >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool is_keyframe_requested_ = false;
  RateControlState rate_;
  std::vector<Pushed> pushed_;
};

}  // namespace velmora::testing
