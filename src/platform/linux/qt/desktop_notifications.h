#pragma once

#include <QImage>
#include <QObject>
#include <QString>
#include <QWebEngineNotification>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

namespace velmora::platform::linux_qt {

// Shows the page's notifications through the desktop's notification service (the freedesktop
// interface on the session bus). A click on one reveals the window and reaches the page as the
// notification's click; one closed on the desktop reaches the page as its close. With no service
// (or no session bus) a notification is dropped quietly and the page goes on as before.
// Main thread only.
class DesktopNotifications final : public QObject {
  Q_OBJECT

 public:
  DesktopNotifications(QString app_name, QString icon_name, QImage icon,
                       std::function<void()> reveal_window);
  ~DesktopNotifications() override;

  void present(std::unique_ptr<QWebEngineNotification> notification);

 private Q_SLOTS:
  void on_action_invoked(uint bus_id, const QString& action);
  void on_notification_closed(uint bus_id, uint reason);

 private:
  struct Entry {
    std::unique_ptr<QWebEngineNotification> page;
    uint bus_id = 0;  // 0 until the service has answered
    bool closed_by_page = false;
  };

  void on_shown(std::uint64_t serial, uint bus_id);
  void on_page_closed(std::uint64_t serial);
  void close_on_bus(uint bus_id);
  std::map<std::uint64_t, Entry>::iterator find_shown(uint bus_id);
  // The entry's notification outlives the signal that may be running on it.
  void discard(std::map<std::uint64_t, Entry>::iterator entry);

  QString app_name_;
  QString icon_name_;
  QImage icon_;
  std::function<void()> reveal_window_;
  bool escape_markup_ = true;
  std::uint64_t next_serial_ = 1;
  std::map<std::uint64_t, Entry> entries_;
};

}  // namespace velmora::platform::linux_qt
