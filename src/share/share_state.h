#pragma once

#include <memory>
#include <optional>

#include "shell/locked.h"

namespace velmora::share {

// The running share: its stop flag and the connected media room.
struct ShareSession;

// Shared state: registered empty at start; holds the running share, if any.
class ShareState : public shell::Locked<std::shared_ptr<ShareSession>> {};

}  // namespace velmora::share
