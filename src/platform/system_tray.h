#pragma once

namespace velmora::platform {

// Whether the desktop offers a tray right now (a tray host may come and go). Main thread only.
bool is_system_tray_available();

}  // namespace velmora::platform
