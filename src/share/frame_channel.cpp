/*
 * Implements the queue's two ends over one shared state. Each sending end counts itself in
 * sender_count. The receiver clears has_receiver when it is released. receive_until waits on the
 * condition variable until a frame comes or the count reaches zero.
 */
#include "share/frame_channel.h"

namespace velmora::share {

// A copy is one more sending end, so the queue stays open until this one is released too.
FrameSender::FrameSender(const FrameSender& other) : shared_(other.shared_) {
  if (!shared_) return;
  const std::lock_guard lock(shared_->mutex);
  ++shared_->sender_count;
}

FrameSender& FrameSender::operator=(const FrameSender& other) {
  // A temporary copy is counted, then moved in, so the old end is released and the new one kept.
  if (this != &other) *this = FrameSender(other);
  return *this;
}

FrameSender& FrameSender::operator=(FrameSender&& other) noexcept {
  if (this != &other) {
    release();
    shared_ = std::move(other.shared_);
  }
  return *this;
}

FrameSender::~FrameSender() {
  release();
}

void FrameSender::release() {
  if (!shared_) return;
  // Moved out first, so a second release finds nothing and each end lowers the count once.
  const auto shared = std::move(shared_);
  {
    const std::lock_guard lock(shared->mutex);
    --shared->sender_count;
  }
  // Wakes a waiting receiver, which reports the queue closed once the count is zero and no frames
  // are left.
  shared->changed.notify_all();
}

bool FrameSender::try_send(Nv12Frame frame) {
  if (!shared_) return false;
  {
    const std::lock_guard lock(shared_->mutex);
    // With capacity 2 and two frames waiting, a third is dropped instead of waiting.
    if (!shared_->has_receiver || shared_->frames.size() >= shared_->capacity) return false;
    shared_->frames.push_back(std::move(frame));
  }
  shared_->changed.notify_one();
  return true;
}

FrameReceiver& FrameReceiver::operator=(FrameReceiver&& other) noexcept {
  if (this != &other) {
    release();
    shared_ = std::move(other.shared_);
  }
  return *this;
}

FrameReceiver::~FrameReceiver() {
  release();
}

void FrameReceiver::release() {
  if (!shared_) return;
  const auto shared = std::move(shared_);
  const std::lock_guard lock(shared->mutex);
  shared->has_receiver = false;
  // Nobody will take what waits; free it now rather than with the last sender.
  shared->frames.clear();
}

FrameReceiver::Received FrameReceiver::receive_until(
    std::chrono::steady_clock::time_point deadline) {
  if (!shared_) return {Status::kClosed, std::nullopt};
  std::unique_lock lock(shared_->mutex);
  shared_->changed.wait_until(
      lock, deadline, [&] { return !shared_->frames.empty() || shared_->sender_count == 0; });
  // Waiting frames are handed out before the closing is reported.
  if (!shared_->frames.empty()) {
    Received received{Status::kFrame, std::move(shared_->frames.front())};
    shared_->frames.pop_front();
    return received;
  }
  if (shared_->sender_count == 0) return {Status::kClosed, std::nullopt};
  return {Status::kTimedOut, std::nullopt};
}

std::pair<FrameSender, FrameReceiver> FrameChannel::create(std::size_t capacity_frames) {
  auto shared = std::make_shared<frame_channel_detail::Shared>(capacity_frames);
  return {FrameSender(shared), FrameReceiver(shared)};
}

}  // namespace velmora::share
