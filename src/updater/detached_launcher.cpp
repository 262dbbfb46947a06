#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <string_view>
#include <system_error>

#include "shell/proxy_variables.h"
#include "shell/unique_fd.h"
#include "updater/installer_launcher.h"

extern char** environ;

namespace velmora::updater {
namespace {

// What the keeper writes once the installer has ended and the package is gone.
struct Report {
  int kind = 0;  // an InstallerOutcome::Kind
  int value = 0;
};

// The installer's error output is read back up to here: dpkg's message is a few lines.
constexpr off_t kMaxErrorOutputBytes = 64 * 1024;

bool is_proxy_variable(std::string_view entry) {
  const std::string_view name = entry.substr(0, entry.find('='));
  for (const auto proxy : shell::kProxyVariables) {
    if (name == proxy) return true;
  }
  return false;
}

// The executable for `program`, as execvp would find it but only in absolute folders; errno's
// value when there is none.
int find_program(const std::string& program, const std::string& search_path, std::string& found) {
  if (program.find('/') != std::string::npos) {
    found = program;
    return 0;
  }
  int error = ENOENT;
  std::size_t start = 0;
  while (start <= search_path.size()) {
    std::size_t end = search_path.find(':', start);
    if (end == std::string::npos) end = search_path.size();
    const std::string_view folder = std::string_view(search_path).substr(start, end - start);
    start = end + 1;
    // An empty or relative entry names the current folder, wherever that happens to be: an
    // installer run as root is taken only from absolute folders.
    if (!folder.starts_with('/')) continue;
    const std::string candidate = (std::filesystem::path(folder) / program).string();
    struct stat status {};
    if (::stat(candidate.c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
      if (::access(candidate.c_str(), X_OK) == 0) {
        found = candidate;
        return 0;
      }
      error = EACCES;
    }
  }
  return error;
}

// `fd` moved above the standard streams, so that placing the installer's streams can never
// overwrite it. Closes `fd` either way; -1 when there is none.
int above_standard_streams(int fd) {
  if (fd < 0 || fd > STDERR_FILENO) return fd;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  ::close(fd);
  return moved;
}

// Only async-signal-safe calls from here on: the processes are forked from a threaded program.

void write_all(int fd, const void* data, std::size_t size) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t written = ::write(fd, bytes, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
}

// Closes every descriptor from 3 up but those in `kept` (sorted, -1 entries ignored).
void close_all_but(std::array<int, 3> kept) {
  std::sort(kept.begin(), kept.end());
  unsigned first = STDERR_FILENO + 1;
  for (const int fd : kept) {
    if (fd < static_cast<int>(first)) continue;
    if (static_cast<unsigned>(fd) > first) ::close_range(first, static_cast<unsigned>(fd) - 1, 0);
    first = static_cast<unsigned>(fd) + 1;
  }
  ::close_range(first, ~0U, 0);
}

struct KeeperPlan {
  const char* path;
  char* const* argv;
  char* const* envp;
  const char* package;
  int report_fd;
  int null_fd;
  int error_output_fd;  // -1: the error output is dropped
};

[[noreturn]] void run_installer(const KeeperPlan& plan, int exec_failure_fd) {
  sigset_t all_signals;
  sigemptyset(&all_signals);
  sigprocmask(SIG_SETMASK, &all_signals, nullptr);
  // The keeper ignores these; the installer gets them as a start from a shell has them.
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  for (const int signal_number : {SIGTERM, SIGINT, SIGHUP, SIGPIPE}) {
    sigaction(signal_number, &default_action, nullptr);
  }
  ::dup2(plan.null_fd, STDIN_FILENO);
  ::dup2(plan.null_fd, STDOUT_FILENO);
  ::dup2(plan.error_output_fd >= 0 ? plan.error_output_fd : plan.null_fd, STDERR_FILENO);
  // Nothing of this program's open files reaches the installer.
  ::close_range(STDERR_FILENO + 1, ~0U, CLOSE_RANGE_CLOEXEC);
  ::execve(plan.path, plan.argv, plan.envp);
  const int error = errno;
  write_all(exec_failure_fd, &error, sizeof error);
  ::_exit(127);
}

[[noreturn]] void run_keeper(const KeeperPlan& plan) {
  // A session of its own: the installer outlives a terminal that closes, and this program.
  ::setsid();
  // The program may have ended by the time the report is written (SIGPIPE), and a logout that
  // ends the program must not take the keeper with it before it has removed the package. The
  // program's own handlers mean nothing in here.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  for (const int signal_number : {SIGTERM, SIGINT, SIGHUP, SIGPIPE}) {
    sigaction(signal_number, &ignore, nullptr);
  }
  // Whatever else this process had open (the instance lock among them) must not outlive the
  // program in here.
  close_all_but({plan.report_fd, plan.null_fd, plan.error_output_fd});

  Report report{static_cast<int>(InstallerOutcome::Kind::not_started), 0};
  int exec_failure[2];
  if (::pipe(exec_failure) != 0) {
    report.value = errno;
  } else {
    ::fcntl(exec_failure[1], F_SETFD, FD_CLOEXEC);
    const pid_t installer = ::fork();
    if (installer < 0) {
      report.value = errno;
    } else if (installer == 0) {
      ::close(exec_failure[0]);
      run_installer(plan, exec_failure[1]);
    } else {
      ::close(exec_failure[1]);
      // Nothing arrives when the exec succeeds: the pipe closes with it.
      int exec_error = 0;
      ssize_t received = 0;
      do {
        received = ::read(exec_failure[0], &exec_error, sizeof exec_error);
      } while (received < 0 && errno == EINTR);
      int status = 0;
      while (::waitpid(installer, &status, 0) < 0 && errno == EINTR) {
      }
      if (received == static_cast<ssize_t>(sizeof exec_error)) {
        report.value = exec_error;
      } else if (WIFSIGNALED(status)) {
        report = {static_cast<int>(InstallerOutcome::Kind::killed), WTERMSIG(status)};
      } else {
        report = {static_cast<int>(InstallerOutcome::Kind::exited), WEXITSTATUS(status)};
      }
    }
  }
  // Installed or not, the package has served its purpose.
  ::unlink(plan.package);
  write_all(plan.report_fd, &report, sizeof report);
  ::_exit(0);
}

// The installer's error output, read back from the start of its anonymous file.
std::string read_error_output(int fd) {
  std::string text;
  if (fd < 0) return text;
  char buffer[4096];
  off_t offset = 0;
  while (offset < kMaxErrorOutputBytes) {
    const ssize_t count = ::pread(fd, buffer, sizeof buffer, offset);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    text.append(buffer, static_cast<std::size_t>(count));
    offset += count;
  }
  return text;
}

}  // namespace

DetachedLauncher::DetachedLauncher(std::string search_path)
    : search_path_(std::move(search_path)) {}

InstallerOutcome DetachedLauncher::run(const std::string& program,
                                       const std::vector<std::string>& args,
                                       const std::filesystem::path& package) const {
  InstallerOutcome outcome;
  auto not_started = [&](int error) {
    std::error_code ignored;
    std::filesystem::remove(package, ignored);
    outcome.value = error;
    return outcome;
  };

  std::string path;
  if (const int error = find_program(program, search_path_, path); error != 0) {
    return not_started(error);
  }
  // Everything the children need is built before fork: they may not allocate.
  std::vector<std::string> arguments{program};
  arguments.insert(arguments.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (char** entry = environ; entry && *entry; ++entry) {
    if (!is_proxy_variable(*entry)) envp.push_back(*entry);
  }
  envp.push_back(nullptr);
  const std::string package_path = package.string();

  shell::UniqueFd null_device(above_standard_streams(::open("/dev/null", O_RDWR | O_CLOEXEC)));
  if (!null_device.is_valid()) return not_started(errno);
  // An anonymous file rather than a pipe: an installer that outlives this program must not be
  // stopped by a write to a pipe nobody reads any more.
  shell::UniqueFd error_output(
      above_standard_streams(::memfd_create("velmora-installer-errors", MFD_CLOEXEC)));
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return not_started(errno);
  shell::UniqueFd read_end(pipe_fds[0]);
  shell::UniqueFd write_end(above_standard_streams(pipe_fds[1]));
  if (!write_end.is_valid()) return not_started(errno);

  const KeeperPlan plan{path.c_str(),    argv.data(),       envp.data(),       package_path.c_str(),
                        write_end.get(), null_device.get(), error_output.get()};
  const pid_t keeper = ::fork();
  if (keeper < 0) return not_started(errno);
  if (keeper == 0) run_keeper(plan);
  write_end.reset();

  // Blocks until the installer has ended: the keeper reports only then.
  Report report;
  std::size_t received = 0;
  while (received < sizeof report) {
    const ssize_t count = ::read(read_end.get(), reinterpret_cast<char*>(&report) + received,
                                 sizeof report - received);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    received += static_cast<std::size_t>(count);
  }
  int keeper_status = 0;
  while (::waitpid(keeper, &keeper_status, 0) < 0 && errno == EINTR) {
  }
  if (received < sizeof report) {
    // The keeper was killed before it could report.
    report = {static_cast<int>(InstallerOutcome::Kind::killed),
              WIFSIGNALED(keeper_status) ? WTERMSIG(keeper_status) : 0};
  }
  // The keeper removed the package already, unless it was killed first.
  std::error_code ignored;
  std::filesystem::remove(package, ignored);

  outcome.kind = static_cast<InstallerOutcome::Kind>(report.kind);
  outcome.value = report.value;
  outcome.error_output = read_error_output(error_output.get());
  return outcome;
}

}  // namespace velmora::updater
