#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "shell/proxy_variables.h"
#include "shell/unique_fd.h"
#include "updater/installer_launcher.h"

extern char** environ;

namespace velmora::updater {
namespace {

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

// Only async-signal-safe calls from here on: the process forked from a threaded program.
[[noreturn]] void report_and_exit(int report_fd, int error) {
  ssize_t written = 0;
  do {
    written = ::write(report_fd, &error, sizeof error);
  } while (written < 0 && errno == EINTR);
  ::_exit(127);
}

[[noreturn]] void run_keeper(const char* path, char* const* argv, char* const* envp,
                             int report_fd) {
  ::setsid();
  const pid_t installer = ::fork();
  if (installer < 0) report_and_exit(report_fd, errno);
  if (installer == 0) {
    sigset_t all_signals;
    sigemptyset(&all_signals);
    sigprocmask(SIG_SETMASK, &all_signals, nullptr);
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &default_action, nullptr);
    // Nothing of this program's open files reaches the installer.
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    ::execve(path, argv, envp);
    report_and_exit(report_fd, errno);
  }
  ::close_range(3, ~0U, 0);
  int status = 0;
  while (::waitpid(installer, &status, 0) < 0 && errno == EINTR) {
  }
  ::_exit(0);
}

}  // namespace

DetachedLauncher::DetachedLauncher(std::string search_path)
    : search_path_(std::move(search_path)) {}

std::string DetachedLauncher::launch(const std::string& program,
                                     const std::vector<std::string>& args) const {
  std::string path;
  if (const int error = find_program(program, search_path_, path); error != 0) {
    return std::system_category().message(error);
  }
  // Everything the child needs is built before fork: it may not allocate.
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

  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::system_category().message(errno);
  shell::UniqueFd read_end(pipe_fds[0]);
  shell::UniqueFd write_end(pipe_fds[1]);

  const pid_t keeper = ::fork();
  if (keeper < 0) return std::system_category().message(errno);
  if (keeper == 0) run_keeper(path.c_str(), argv.data(), envp.data(), write_end.get());
  write_end.reset();

  // The pipe closes without a word when the installer's exec succeeds.
  int error = 0;
  ssize_t received = 0;
  do {
    received = ::read(read_end.get(), &error, sizeof error);
  } while (received < 0 && errno == EINTR);
  if (received == static_cast<ssize_t>(sizeof error)) {
    ::waitpid(keeper, nullptr, 0);
    return std::system_category().message(error);
  }
  return {};
}

}  // namespace velmora::updater
