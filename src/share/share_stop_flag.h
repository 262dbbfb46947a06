#pragma once

#include <atomic>

namespace velmora::share {

// One per share, shared by every worker of it. False at creation; once raised it stays raised,
// so a worker that sees it set may release everything it owns and end.
class ShareStopFlag {
 public:
  void raise() { is_raised_.store(true); }
  bool is_raised() const { return is_raised_.load(); }

 private:
  std::atomic<bool> is_raised_{false};
};

}  // namespace velmora::share
