#pragma once

#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>
#include <memory>
#include <string>
#include <variant>

#include "shell/app_handle.h"
#include "shell/tray.h"

namespace velmora::platform::linux_qt {

// An icon in the desktop's tray with its menu. On X11 Qt embeds a small widget into the tray
// host (XEmbed); its mouse events give the exact button, state and position. Behind a D-Bus
// status-notifier host only the host's activation reasons arrive, and they stand for completed
// clicks. Everything here runs on the main thread, and so do the handlers of the options.
class TrayIcon final : public QObject {
  Q_OBJECT
 public:
  // An error text when the description cannot make an icon.
  static std::variant<std::unique_ptr<TrayIcon>, std::string> create(shell::TrayIconOptions options,
                                                                     shell::AppHandle& app);
  ~TrayIcon() override;

  TrayIcon(shell::TrayIconOptions options, shell::AppHandle& app, const QImage& image);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool is_own_tray_widget(const QObject* watched) const;
  void on_activated(QSystemTrayIcon::ActivationReason reason);
  void deliver(const shell::TrayIconEvent& event);

  shell::TrayIconOptions options_;
  shell::AppHandle& app_;
  // The icon refers to the menu, so the menu goes last.
  std::unique_ptr<QMenu> menu_;
  std::unique_ptr<QSystemTrayIcon> icon_;
  // Set once the embedded widget has reported a mouse event: from then on the coarser
  // activation signal, which Qt raises from the same press, is not delivered again.
  bool has_widget_events_ = false;
};

}  // namespace velmora::platform::linux_qt
