#pragma once

#include <string>
#include <vector>

namespace velmora::updater {

// Starts the installer of an update.
class InstallerLauncher {
 public:
  virtual ~InstallerLauncher() = default;
  // Starts `program` (found on the search path unless it names a path) with `args`, detached
  // from this process so it outlives it. Answers an empty text once the program runs,
  // otherwise the system's text for why it could not start. Called on a command worker thread.
  virtual std::string launch(const std::string& program,
                             const std::vector<std::string>& args) const = 0;
};

// Starts the program in a session of its own under a small keeper process that waits for it:
// pkexec refuses to act for a caller whose parent has gone, and this process ends right after
// the start. The environment is this process's without the proxy variables.
class DetachedLauncher final : public InstallerLauncher {
 public:
  // `search_path`: a PATH-style list of folders; empty and relative entries are skipped.
  explicit DetachedLauncher(std::string search_path);
  std::string launch(const std::string& program,
                     const std::vector<std::string>& args) const override;

 private:
  std::string search_path_;
};

}  // namespace velmora::updater
