#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace velmora::platform::linux_host {

struct ProcessStat {
  std::uint32_t parent_pid = 0;
  // Clock ticks after boot at which the process started: with the pid, it names one process, so a
  // pid reused by a later program is told apart.
  std::uint64_t start_time = 0;
};

// The parent and start time of a process from <proc_dir>/<pid>/stat; none when it does not exist.
std::optional<ProcessStat> read_process_stat(std::uint32_t pid,
                                             const std::filesystem::path& proc_dir = "/proc");

// A process and every process it started, as they stand at each question: the parent chain of a
// process is walked up to the root. A root that has exited contains nothing, also when its pid has
// been given to another program since.
class ProcessTree {
 public:
  explicit ProcessTree(std::uint32_t root_pid, std::filesystem::path proc_dir = "/proc");

  bool contains(std::uint32_t pid) const;
  std::uint32_t root_pid() const { return root_pid_; }

 private:
  std::uint32_t root_pid_;
  std::optional<std::uint64_t> root_start_time_;
  std::filesystem::path proc_dir_;
};

}  // namespace velmora::platform::linux_host
