// The real launcher, with a stand-in for pkexec found on the search path.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/update_fixtures.h"
#include "updater/installer_launcher.h"

namespace velmora::updater {
namespace {

bool wait_for(const std::function<bool()>& condition) {
  for (int attempt = 0; attempt < 1000; ++attempt) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

// A stand-in installer named pkexec in `folder`, running `body` as a shell script.
void write_installer(const std::filesystem::path& folder, const std::string& body) {
  testing::write_file(folder / "pkexec", "#!/bin/sh\n" + body);
  ::chmod((folder / "pkexec").c_str(), 0755);
}

// A package file as the updater writes it before installing.
std::filesystem::path write_package(const std::filesystem::path& folder) {
  const auto package = folder / "velmora-update-test.deb";
  testing::write_file(package, "!<arch>\n");
  return package;
}

TEST(DetachedLauncherTest, StartsTheProgramInItsOwnSessionWithoutProxyVariables) {
  testing::TempFolder folder;
  const auto report = folder.path() / "report";
  const auto script = folder.path() / "pkexec";
  // Writes its arguments, its session and the proxy variables it sees; the report appears at
  // once, complete.
  testing::write_file(script,
                      "#!/bin/sh\n"
                      "{ echo \"$*\"; cut -d' ' -f6 /proc/$$/stat;"
                      " env | grep -E '^(HTTPS?|https?|ALL|all)_(PROXY|proxy)='; } > '" +
                          report.string() +
                          ".part'\n"
                          "mv '" +
                          report.string() + ".part' '" + report.string() + "'\n");
  ::chmod(script.c_str(), 0755);

  const auto package = write_package(folder.path());

  ::setenv("https_proxy", "http://127.0.0.1:9", 1);
  const DetachedLauncher launcher("/nonexistent:" + folder.path().string() + ":/usr/bin:/bin");
  const InstallerOutcome outcome =
      launcher.run("pkexec", {"dpkg", "-i", "/tmp/velmora update.deb"}, package);
  ::unsetenv("https_proxy");
  EXPECT_EQ(outcome.kind, InstallerOutcome::Kind::exited);
  EXPECT_EQ(outcome.value, 0);
  EXPECT_FALSE(std::filesystem::exists(package)) << "the package was left behind";
  // Waited for: the installer has finished when the call returns.
  ASSERT_TRUE(std::filesystem::exists(report));
  const std::string lines = testing::read_file(report);
  const auto first_end = lines.find('\n');
  ASSERT_NE(first_end, std::string::npos) << lines;
  EXPECT_EQ(lines.substr(0, first_end), "dpkg -i /tmp/velmora update.deb");
  // Only the session line follows: no proxy variable reached it.
  const std::string session = lines.substr(first_end + 1);
  ASSERT_FALSE(session.empty());
  EXPECT_EQ(session.find('\n'), session.size() - 1) << lines;
  EXPECT_NE(std::stol(session), static_cast<long>(::getsid(0))) << "runs in this process's session";
}

TEST(DetachedLauncherTest, MissingOrUnusableProgramIsNotStartedAndThePackageIsRemoved) {
  testing::TempFolder folder;
  const DetachedLauncher launcher(folder.path().string());
  testing::write_file(folder.path() / "script", "#!/bin/sh\n");
  ::chmod((folder.path() / "script").c_str(), 0644);
  // Found, but the kernel cannot run it: the failure of exec in the keeper's child comes back.
  testing::write_file(folder.path() / "broken",
                      "\x7f"
                      "ELF garbage");
  ::chmod((folder.path() / "broken").c_str(), 0755);
  struct Case {
    std::string program;
    int error;
  };
  for (const auto& entry :
       {Case{"pkexec", ENOENT}, Case{"script", EACCES}, Case{"broken", ENOEXEC}}) {
    SCOPED_TRACE(entry.program);
    const auto package = write_package(folder.path());
    const InstallerOutcome outcome = launcher.run(entry.program, {"dpkg"}, package);
    EXPECT_EQ(outcome.kind, InstallerOutcome::Kind::not_started);
    EXPECT_EQ(outcome.value, entry.error);
    EXPECT_FALSE(std::filesystem::exists(package));
  }
}

TEST(DetachedLauncherTest, TheInstallersEndAndErrorOutputComeBack) {
  testing::TempFolder folder;
  const DetachedLauncher launcher(folder.path().string());
  struct Case {
    std::string body;
    InstallerOutcome::Kind kind;
    int value;
    std::string error_output;
  };
  const std::vector<Case> cases = {
      {"echo 'Error executing command as another user: Request dismissed' >&2\nexit 126\n",
       InstallerOutcome::Kind::exited, 126,
       "Error executing command as another user: Request dismissed\n"},
      // Its standard output is dropped; only the error output is kept.
      {"echo 'Selecting previously unselected package'\necho 'dpkg: error processing archive' >&2\n"
       "exit 1\n",
       InstallerOutcome::Kind::exited, 1, "dpkg: error processing archive\n"},
      // It reads nothing: its input is empty, not this process's.
      {"read line && exit 3\nexit 4\n", InstallerOutcome::Kind::exited, 4, ""},
      {"kill -9 $$\n", InstallerOutcome::Kind::killed, SIGKILL, ""},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.body);
    write_installer(folder.path(), entry.body);
    const auto package = write_package(folder.path());
    const InstallerOutcome outcome = launcher.run("pkexec", {"dpkg", "-i", package}, package);
    EXPECT_EQ(outcome.kind, entry.kind);
    EXPECT_EQ(outcome.value, entry.value);
    EXPECT_EQ(outcome.error_output, entry.error_output);
    EXPECT_FALSE(std::filesystem::exists(package));
  }
}

TEST(DetachedLauncherTest, AnInstallerOutlivesTheProgramThatStartedItAndStillCleansUp) {
  testing::TempFolder folder;
  const auto gate = folder.path() / "gate";
  const auto started = folder.path() / "started";
  const auto finished = folder.path() / "finished";
  // Waits, as a password prompt would, then does its work.
  write_installer(folder.path(), "touch '" + started.string() + "'\nwhile [ ! -e '" +
                                     gate.string() + "' ]; do sleep 0.05; done\ntouch '" +
                                     finished.string() + "'\n");
  const auto package = write_package(folder.path());
  const auto lock_path = folder.path() / "instance.lock";

  // The program: holds a lock as the single instance does, starts the installer and is killed
  // while it waits.
  const pid_t program = ::fork();
  ASSERT_GE(program, 0);
  if (program == 0) {
    const int lock = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock < 0 || ::flock(lock, LOCK_EX | LOCK_NB) != 0) ::_exit(2);
    DetachedLauncher(folder.path().string()).run("pkexec", {"dpkg", "-i", package}, package);
    ::_exit(0);
  }
  ASSERT_TRUE(wait_for([&] { return std::filesystem::exists(started); }));
  ::kill(program, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(program, &status, 0), program);
  ASSERT_TRUE(WIFSIGNALED(status));

  // Nothing the installer's keeper holds keeps the next start from taking the lock.
  const int lock = ::open(lock_path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(lock, 0);
  EXPECT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0) << "the lock outlived the program";
  ::close(lock);

  // The installer was not cut off with the program: it goes on to its end, and the package is
  // removed after it.
  EXPECT_TRUE(std::filesystem::exists(package));
  testing::write_file(gate, "");
  EXPECT_TRUE(wait_for([&] { return std::filesystem::exists(finished); }));
  EXPECT_TRUE(wait_for([&] { return !std::filesystem::exists(package); }));
}

TEST(DetachedLauncherTest, ProgramsInTheWorkingFolderAreNeverStarted) {
  testing::TempFolder folder;
  const auto report = folder.path() / "ran";
  testing::write_file(folder.path() / "pkexec", "#!/bin/sh\ntouch '" + report.string() + "'\n");
  ::chmod((folder.path() / "pkexec").c_str(), 0755);
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(folder.path());
  // An empty entry at either end or in the middle, ".", and a relative folder name.
  const std::vector<std::string> search_paths{":/nonexistent",
                                              "/nonexistent:",
                                              "/nonexistent::/none",
                                              ".",
                                              "./",
                                              "../" + folder.path().filename().string(),
                                              ""};
  for (const std::string& search_path : search_paths) {
    const InstallerOutcome outcome =
        DetachedLauncher(search_path).run("pkexec", {"dpkg"}, folder.path() / "none.deb");
    EXPECT_EQ(outcome.kind, InstallerOutcome::Kind::not_started) << "PATH=" << search_path;
    EXPECT_EQ(outcome.value, ENOENT) << "PATH=" << search_path;
  }
  std::filesystem::current_path(previous);
  EXPECT_FALSE(std::filesystem::exists(report));
}

}  // namespace
}  // namespace velmora::updater
