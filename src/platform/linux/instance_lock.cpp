/*
 * Takes or adopts the single-instance flock. try_acquire opens the lock file, creating it if
 * needed, and tries a non-blocking exclusive lock, telling a lock held by another process apart
 * from other failures. adopt takes over a handed-on descriptor after checking that it refers to
 * the same file.
 */
#include "platform/linux/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace velmora::platform::linux_host {

InstanceLock::Attempt InstanceLock::try_acquire(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    return {Outcome::failed, nullptr, "cannot open " + path + ": " + std::strerror(errno)};
  }
  // Owned from here, so every failed return below closes the descriptor.
  auto lock = std::make_unique<InstanceLock>(fd);
  int result = 0;
  // Retried when a signal interrupts the call.
  do {
    result = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result == 0) return {Outcome::acquired, std::move(lock), {}};
  if (errno == EWOULDBLOCK) return {Outcome::held_elsewhere, nullptr, {}};
  return {Outcome::failed, nullptr, "cannot lock " + path + ": " + std::strerror(errno)};
}

std::unique_ptr<InstanceLock> InstanceLock::adopt(int fd, const std::string& path) {
  struct stat handed {};
  struct stat named {};
  if (fd < 0 || ::fstat(fd, &handed) != 0 || ::stat(path.c_str(), &named) != 0) return nullptr;
  // Device and inode must match, so a descriptor of another file, or of a file since replaced at
  // `path`, is refused.
  if (handed.st_dev != named.st_dev || handed.st_ino != named.st_ino) return nullptr;
  // Held already through this very descriptor, so this only confirms it.
  int result = 0;
  do {
    result = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result != 0) return nullptr;
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  return std::make_unique<InstanceLock>(fd);
}

InstanceLock::~InstanceLock() {
  ::close(fd_);
}

}  // namespace velmora::platform::linux_host
