#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>

namespace velmora::share {

// One per share, shared by every worker of it. False at creation; once raised it stays raised,
// so a worker that sees it set may release everything it owns and end. A worker that ends the
// share because something failed says what; the first such cause is kept for the share's end.
class ShareStopFlag {
 public:
  void raise() { is_raised_.store(true); }
  void raise_for_failure(std::string cause) {
    {
      const std::lock_guard lock(mutex_);
      if (!failure_) failure_ = std::move(cause);
    }
    raise();
  }
  bool is_raised() const { return is_raised_.load(); }
  std::optional<std::string> failure() const {
    const std::lock_guard lock(mutex_);
    return failure_;
  }

 private:
  std::atomic<bool> is_raised_{false};
  mutable std::mutex mutex_;
  std::optional<std::string> failure_;
};

}  // namespace velmora::share
