#pragma once

#include <optional>
#include <string>

#include "shell/locked.h"

namespace velmora::updater {

// The update found by the last successful check, kept for installation.
struct FoundUpdate {
  std::string version;
};

// Shared state: registered empty at start, filled by `check_update`, taken by `install_update`.
class PendingUpdate : public shell::Locked<std::optional<FoundUpdate>> {};

}  // namespace velmora::updater
