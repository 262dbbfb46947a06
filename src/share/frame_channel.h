#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "share/nv12_frame.h"

namespace velmora::share {

// The bounded first-in first-out queue from the capture to the encoder thread. Sending never
// waits: a frame that does not fit, or that nobody will receive any more, is dropped. The queue
// closes when the last sending end is released; the receiver then sees it closed once it has
// taken what is left.
namespace frame_channel_detail {
struct Shared {
  explicit Shared(std::size_t capacity_frames) : capacity(capacity_frames) {}
  const std::size_t capacity;
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<Nv12Frame> frames;
  std::size_t sender_count = 1;
  bool has_receiver = true;
};
}  // namespace frame_channel_detail

// Thread-safe; copies are further sending ends of the same queue.
class FrameSender {
 public:
  FrameSender() = default;
  FrameSender(const FrameSender& other);
  FrameSender& operator=(const FrameSender& other);
  FrameSender(FrameSender&& other) noexcept = default;
  FrameSender& operator=(FrameSender&& other) noexcept;
  ~FrameSender();

  // Queues the frame without waiting; false when it was dropped.
  bool try_send(Nv12Frame frame);

 private:
  friend struct FrameChannel;
  explicit FrameSender(std::shared_ptr<frame_channel_detail::Shared> shared)
      : shared_(std::move(shared)) {}
  void release();

  std::shared_ptr<frame_channel_detail::Shared> shared_;
};

// The one receiving end; used by one thread.
class FrameReceiver {
 public:
  FrameReceiver() = default;
  FrameReceiver(FrameReceiver&&) noexcept = default;
  FrameReceiver& operator=(FrameReceiver&&) noexcept;
  FrameReceiver(const FrameReceiver&) = delete;
  FrameReceiver& operator=(const FrameReceiver&) = delete;
  ~FrameReceiver();

  enum class Status { kFrame, kClosed, kTimedOut };
  struct Received {
    Status status = Status::kTimedOut;
    std::optional<Nv12Frame> frame;
  };
  // Waits until a frame is there, the queue is closed and empty, or the deadline passes.
  Received receive_until(std::chrono::steady_clock::time_point deadline);

 private:
  friend struct FrameChannel;
  explicit FrameReceiver(std::shared_ptr<frame_channel_detail::Shared> shared)
      : shared_(std::move(shared)) {}
  void release();

  std::shared_ptr<frame_channel_detail::Shared> shared_;
};

struct FrameChannel {
  static constexpr std::size_t kCapacityFrames = 2;
  // A new queue with one sending and one receiving end.
  static std::pair<FrameSender, FrameReceiver> create(
      std::size_t capacity_frames = kCapacityFrames);
};

}  // namespace velmora::share
