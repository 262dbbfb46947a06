#pragma once

#include <mutex>
#include <utility>

namespace velmora::shell {

// A value behind a lock. The lock is held only while `with` runs, so callers keep it just long
// enough to put in or take out the value, never across a request.
template <class T>
class Locked {
 public:
  template <class F>
  decltype(auto) with(F&& f) {
    std::lock_guard<std::mutex> guard(mutex_);
    return std::forward<F>(f)(value_);
  }

 private:
  std::mutex mutex_;
  T value_{};
};

}  // namespace velmora::shell
