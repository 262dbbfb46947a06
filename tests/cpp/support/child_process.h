#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace velmora::testing {

// A child process ended (SIGTERM, then reaped) when the object goes.
class ChildProcess {
 public:
  // Starts `args[0]` found on PATH. `close_in_child` is closed in the child only.
  explicit ChildProcess(const std::vector<std::string>& args, int close_in_child = -1) {
    std::vector<char*> argv;
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (close_in_child >= 0) posix_spawn_file_actions_addclose(&actions, close_in_child);
    if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    wait();
  }

  bool is_started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // Waits for the end; the exit status, or -1.
  int wait() {
    if (pid_ <= 0) return -1;
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
};

// Runs a command to its end; its exit status, or -1.
inline int run_command(const std::vector<std::string>& args) {
  ChildProcess child(args);
  return child.wait();
}

}  // namespace velmora::testing
