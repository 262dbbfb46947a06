#pragma once

#include <QString>

namespace velmora::platform::linux_qt {

// The script that gives every page of the window its IPC object, `window.__VLM_IPC__`, before
// the page's own scripts run: Qt's web-channel client (kept private to the script) plus the
// object with `invoke(name, args)` and `listen(event, handler)`. Calls made before the channel
// is connected wait in a queue and go out once it is. Main thread.
QString ipc_bootstrap_script();

}  // namespace velmora::platform::linux_qt
