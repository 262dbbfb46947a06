#pragma once

#include <QObject>

namespace velmora::platform::linux_qt {

// Turns SIGTERM and SIGINT (a session logout, `kill`, Ctrl+C in a terminal) into an orderly
// quit of the event loop, so the web engine flushes the page's storage before the process ends.
// Install once, on the main thread, after the QApplication exists.
void quit_on_termination_signals(QObject* parent);

}  // namespace velmora::platform::linux_qt
