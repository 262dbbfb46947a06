#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <memory>

class QDBusServiceWatcher;

namespace velmora::platform::linux_qt {

// Follows the desktop's tray host while the program runs, which Qt does not report: the D-Bus
// status-notifier watcher coming, going or announcing a host, and on X11 the tray's manager
// selection changing hands. Each such notice asks Qt again (a burst of them once), and a changed
// answer reaches the listener. Main thread only.
class TrayHostWatch final : public QObject, public QAbstractNativeEventFilter {
  Q_OBJECT
 public:
  using Listener = std::function<void(bool is_available)>;

  explicit TrayHostWatch(Listener listener);
  ~TrayHostWatch() override;

  bool nativeEventFilter(const QByteArray& type, void* message, qintptr* result) override;

 private Q_SLOTS:
  void on_notice();

 private:
  void watch_status_notifier_watcher();
  void watch_x11_tray_selections();
  void check();

  Listener listener_;
  bool is_available_ = false;
  std::unique_ptr<QDBusServiceWatcher> service_watcher_;
  // The X server's event number of a selection's change of owner; 0 without X11.
  std::uint8_t selection_notify_event_ = 0;
  QTimer check_timer_;
};

}  // namespace velmora::platform::linux_qt
