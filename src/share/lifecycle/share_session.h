#pragma once

#include <memory>

#include "share/lifecycle/media_room.h"
#include "share/share_state.h"
#include "share/share_stop_flag.h"

namespace velmora::share {

// The running share as `ShareState` holds it; whoever takes it out releases it.
struct ShareSession {
  std::shared_ptr<ShareStopFlag> stop;
  std::shared_ptr<MediaRoom> room;
};

}  // namespace velmora::share
