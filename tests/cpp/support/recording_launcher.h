#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "support/update_fixtures.h"
#include "updater/installer_launcher.h"

namespace velmora::updater::testing {

// Records each start instead of running anything, with the bytes of the file it was asked to
// install as they were at that moment.
class RecordingLauncher final : public InstallerLauncher {
 public:
  struct Launch {
    std::string program;
    std::vector<std::string> args;
    std::string installed_bytes;  // of the last argument's file
  };

  explicit RecordingLauncher(std::string error = {}) : error_(std::move(error)) {}

  std::string launch(const std::string& program,
                     const std::vector<std::string>& args) const override {
    std::lock_guard lock(mutex_);
    launches_.push_back({program, args, args.empty() ? "" : read_file(args.back())});
    return error_;
  }

  std::vector<Launch> launches() const {
    std::lock_guard lock(mutex_);
    return launches_;
  }

 private:
  std::string error_;
  mutable std::mutex mutex_;
  mutable std::vector<Launch> launches_;
};

}  // namespace velmora::updater::testing
