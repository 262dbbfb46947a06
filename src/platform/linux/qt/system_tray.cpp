/*
 * Answers whether a tray host exists, asking Qt afresh on each call.
 */
#include "platform/system_tray.h"

#include <QSystemTrayIcon>

namespace velmora::platform {

bool is_system_tray_available() {
  return QSystemTrayIcon::isSystemTrayAvailable();
}

}  // namespace velmora::platform
