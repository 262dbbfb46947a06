#include "platform/linux/successor_process.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace velmora::platform::linux_host {
namespace {

// Only async-signal-safe calls in the waiter: it is forked from a threaded program.

// Closes every descriptor from 3 up but those in `kept`, which is sorted.
void close_all_but(const std::vector<int>& kept) {
  unsigned first = STDERR_FILENO + 1;
  for (const int fd : kept) {
    if (fd < static_cast<int>(first)) continue;
    if (static_cast<unsigned>(fd) > first) ::close_range(first, static_cast<unsigned>(fd) - 1, 0);
    first = static_cast<unsigned>(fd) + 1;
  }
  ::close_range(first, ~0U, 0);
}

[[noreturn]] void run_waiter(int ended_fd, const std::vector<int>& kept, const char* executable,
                             char* const* argv, char* const* envp) {
  // The program's own handlers (a SIGTERM that quits the event loop) mean nothing in here: a
  // logout's SIGTERM ends the waiter, and the successor starts with the signals as a start from
  // a shell has them.
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  for (const int signal_number : {SIGTERM, SIGINT, SIGHUP, SIGPIPE}) {
    sigaction(signal_number, &default_action, nullptr);
  }
  sigset_t all_signals;
  sigemptyset(&all_signals);
  sigprocmask(SIG_SETMASK, &all_signals, nullptr);
  close_all_but(kept);
  for (const int fd : kept) {
    // The handed descriptors survive the exec; the pipe does not.
    if (fd != ended_fd) ::fcntl(fd, F_SETFD, 0);
  }
  // The write end lives only in the ending process: the read ends when that process has ended.
  char byte = 0;
  while (::read(ended_fd, &byte, 1) < 0 && errno == EINTR) {
  }
  ::execve(executable, argv, envp);
  static constexpr char kFailure[] = "velmora: the program could not be started again\n";
  [[maybe_unused]] const auto written = ::write(STDERR_FILENO, kFailure, sizeof kFailure - 1);
  ::_exit(127);
}

}  // namespace

std::string start_successor_after_exit(const Successor& successor) {
  // Everything the waiter needs is built before fork: it may not allocate.
  std::vector<std::string> arguments = successor.arguments;
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  std::vector<std::string> environment = successor.environment;
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  int ended[2];
  if (::pipe2(ended, O_CLOEXEC) != 0) return std::system_category().message(errno);
  std::vector<int> kept = successor.descriptors;
  kept.push_back(ended[0]);
  std::sort(kept.begin(), kept.end());

  const pid_t waiter = ::fork();
  if (waiter < 0) {
    const int error = errno;
    ::close(ended[0]);
    ::close(ended[1]);
    return std::system_category().message(error);
  }
  if (waiter == 0) {
    run_waiter(ended[0], kept, successor.executable.c_str(), argv.data(), envp.data());
  }
  ::close(ended[0]);
  // ended[1] stays open on purpose until this process ends; it closes on exec, so no program
  // this process starts keeps the waiter waiting.
  return {};
}

}  // namespace velmora::platform::linux_host
