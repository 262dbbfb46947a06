#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "support/update_fixtures.h"
#include "updater/installer_launcher.h"

namespace velmora::updater::testing {

// Records each run instead of running anything, with the bytes of the package it was asked to
// install as they were at that moment, and ends it with a set outcome. Removes the package
// afterwards, as the real launcher does.
class RecordingLauncher final : public InstallerLauncher {
 public:
  struct Launch {
    std::string program;
    std::vector<std::string> args;
    std::string installed_bytes;  // of the package
  };

  explicit RecordingLauncher(InstallerOutcome outcome = {InstallerOutcome::Kind::exited, 0, {}})
      : outcome_(std::move(outcome)) {}

  InstallerOutcome run(const std::string& program, const std::vector<std::string>& args,
                       const std::filesystem::path& package) const override {
    {
      std::lock_guard lock(mutex_);
      launches_.push_back({program, args, read_file(package)});
    }
    std::error_code ignored;
    std::filesystem::remove(package, ignored);
    return outcome_;
  }

  std::vector<Launch> launches() const {
    std::lock_guard lock(mutex_);
    return launches_;
  }

 private:
  InstallerOutcome outcome_;
  mutable std::mutex mutex_;
  mutable std::vector<Launch> launches_;
};

}  // namespace velmora::updater::testing
