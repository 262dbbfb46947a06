#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace velmora::updater {

// How a run of the installer ended.
struct InstallerOutcome {
  enum class Kind {
    not_started,  // `value`: the errno of the failed start
    exited,       // `value`: the installer's exit status
    killed,       // `value`: the signal that ended it
  };
  Kind kind = Kind::not_started;
  int value = 0;
  // What the installer wrote to its error output (pkexec's and dpkg's messages), as it came.
  std::string error_output;
};

// Runs the installer of an update.
class InstallerLauncher {
 public:
  virtual ~InstallerLauncher() = default;
  // Runs `program` (found on the search path unless it names a path) with `args` and waits for
  // it to end; then `package` is removed, whatever the outcome. The installer must never be
  // left half done by this process: when this process ends first (the program is quit while a
  // password prompt is shown, say), the installer runs on to its end and the package is still
  // removed after it. Called on a thread of its own, which it may hold for as long as the
  // installer runs.
  virtual InstallerOutcome run(const std::string& program, const std::vector<std::string>& args,
                               const std::filesystem::path& package) const = 0;
};

// Runs the program in a session of its own under a small keeper process that waits for it,
// removes the package and reports the outcome through a pipe. The keeper, not this process, is
// the installer's parent: pkexec refuses to act for a caller whose parent has gone, and dpkg must
// not be cut off half way when this program ends. The installer reads nothing (its input is
// /dev/null), its standard output is dropped and its error output is kept for the report. The
// environment is this process's without the proxy variables.
class DetachedLauncher final : public InstallerLauncher {
 public:
  // `search_path`: a PATH-style list of folders; empty and relative entries are skipped.
  explicit DetachedLauncher(std::string search_path);
  InstallerOutcome run(const std::string& program, const std::vector<std::string>& args,
                       const std::filesystem::path& package) const override;

 private:
  std::string search_path_;
};

}  // namespace velmora::updater
