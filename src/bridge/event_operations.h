#pragma once

#include "shell/plugin.h"

namespace velmora::bridge {

// The page operation "event:emit": args {"event": name, "payload": any JSON} sends the event to
// every web view's listeners, the caller's own included, and answers null. Main thread.
shell::PageOperation emit_event_operation();

}  // namespace velmora::bridge
