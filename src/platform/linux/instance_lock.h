#pragma once

#include <memory>
#include <string>

namespace velmora::platform::linux_host {

// An exclusive advisory lock (flock) on a file, held while the object lives. The kernel drops it
// when the process ends, however it ends, so neither a killed instance, nor a process id reused
// by another program, nor a dead process not yet reaped by its parent can keep the next start
// from taking it. The descriptor is closed on exec: the web engine's helper processes, which may
// outlive a killed instance for a moment, never hold it; only a restart after an update hands it
// on, on purpose, to the instance that replaces this one (`adopt`).
class InstanceLock {
 public:
  enum class Outcome { acquired, held_elsewhere, failed };

  struct Attempt {
    Outcome outcome = Outcome::failed;
    std::unique_ptr<InstanceLock> lock;  // set when acquired
    std::string error;                   // set when failed
  };

  static Attempt try_acquire(const std::string& path);

  // Takes over the lock on the file at `path` through `fd`, a descriptor that the instance this
  // process replaces handed on at a restart. Null when `fd` is not an open descriptor of that
  // file or cannot take the lock; the descriptor is then left as it is.
  static std::unique_ptr<InstanceLock> adopt(int fd, const std::string& path);

  // Takes over an open descriptor; closing it releases any lock on it.
  explicit InstanceLock(int fd) : fd_(fd) {}
  ~InstanceLock();
  // The descriptor, for handing the lock on to the process that replaces this one.
  int fd() const { return fd_; }
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

 private:
  int fd_;
};

}  // namespace velmora::platform::linux_host
