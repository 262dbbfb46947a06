#pragma once

#include <QObject>
#include <QTimer>
#include <QUrl>
#include <QWebEnginePage>
#include <chrono>

namespace velmora::platform::linux_qt {

// Brings the page back when its render process dies (killed, crashed, out of memory): without
// it the window would stay an empty rectangle for good. The start page is loaded again after a
// pause that doubles while the renderer keeps dying soon after each load, and starts short again
// once a page has lived a while. Main thread only.
class RendererRecovery final : public QObject {
  Q_OBJECT
 public:
  RendererRecovery(QWebEnginePage& page, QUrl start_url);

 private:
  void on_terminated(QWebEnginePage::RenderProcessTerminationStatus status, int exit_code);
  void reload();

  QWebEnginePage& page_;
  QUrl start_url_;
  QTimer timer_;
  std::chrono::milliseconds pause_;
  std::chrono::steady_clock::time_point last_reload_{};
};

}  // namespace velmora::platform::linux_qt
