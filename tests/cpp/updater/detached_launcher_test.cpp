// The real launcher, with a stand-in for pkexec found on the search path.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/update_fixtures.h"
#include "updater/installer_launcher.h"

namespace velmora::updater {
namespace {

std::string wait_for_file(const std::filesystem::path& path) {
  for (int attempt = 0; attempt < 500 && !std::filesystem::exists(path); ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return testing::read_file(path);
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

  ::setenv("https_proxy", "http://127.0.0.1:9", 1);
  const DetachedLauncher launcher("/nonexistent:" + folder.path().string() + ":/usr/bin:/bin");
  const std::string error = launcher.launch("pkexec", {"dpkg", "-i", "/tmp/velmora update.deb"});
  ::unsetenv("https_proxy");
  ASSERT_EQ(error, "");
  const std::string lines = wait_for_file(report);
  const auto first_end = lines.find('\n');
  ASSERT_NE(first_end, std::string::npos) << lines;
  EXPECT_EQ(lines.substr(0, first_end), "dpkg -i /tmp/velmora update.deb");
  // Only the session line follows: no proxy variable reached it.
  const std::string session = lines.substr(first_end + 1);
  ASSERT_FALSE(session.empty());
  EXPECT_EQ(session.find('\n'), session.size() - 1) << lines;
  EXPECT_NE(std::stol(session), static_cast<long>(::getsid(0))) << "runs in this process's session";
}

TEST(DetachedLauncherTest, MissingOrUnusableProgramAnswersTheSystemText) {
  testing::TempFolder folder;
  const DetachedLauncher launcher(folder.path().string());
  EXPECT_EQ(launcher.launch("pkexec", {"dpkg"}), "No such file or directory");
  testing::write_file(folder.path() / "pkexec", "#!/bin/sh\n");
  ::chmod((folder.path() / "pkexec").c_str(), 0644);
  EXPECT_EQ(launcher.launch("pkexec", {"dpkg"}), "Permission denied");
  // Found, but the kernel cannot run it: the failure of exec in the child comes back.
  testing::write_file(folder.path() / "broken",
                      "\x7f"
                      "ELF garbage");
  ::chmod((folder.path() / "broken").c_str(), 0755);
  EXPECT_EQ(launcher.launch("broken", {}), "Exec format error");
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
    EXPECT_EQ(DetachedLauncher(search_path).launch("pkexec", {"dpkg"}), "No such file or directory")
        << "PATH=" << search_path;
  }
  std::filesystem::current_path(previous);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(std::filesystem::exists(report));
}

}  // namespace
}  // namespace velmora::updater
