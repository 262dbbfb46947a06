#include "platform/linux/qt/desktop_notifications.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

namespace velmora::platform::linux_qt {
namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
const QString kDefaultAction = QStringLiteral("default");

// A chat message may be long; a notification shows a glance of it.
constexpr qsizetype kTitleMaxChars = 200;
constexpr qsizetype kBodyMaxChars = 600;

// The "image-data" hint: raw RGBA rows, as the notification interface spells them.
struct NotificationImage {
  int width = 0;
  int height = 0;
  int row_bytes = 0;
  bool has_alpha = true;
  int bits_per_sample = 8;
  int channels = 4;
  QByteArray pixels;
};

QDBusArgument& operator<<(QDBusArgument& out, const NotificationImage& image) {
  out.beginStructure();
  out << image.width << image.height << image.row_bytes << image.has_alpha << image.bits_per_sample
      << image.channels << image.pixels;
  out.endStructure();
  return out;
}

const QDBusArgument& operator>>(const QDBusArgument& in, NotificationImage& image) {
  in.beginStructure();
  in >> image.width >> image.height >> image.row_bytes >> image.has_alpha >>
      image.bits_per_sample >> image.channels >> image.pixels;
  in.endStructure();
  return in;
}

QString shortened(const QString& text, qsizetype max_chars) {
  if (text.size() <= max_chars) return text;
  qsizetype cut = max_chars;
  // Never split a surrogate pair.
  if (text.at(cut - 1).isHighSurrogate()) --cut;
  return text.left(cut) + QChar(0x2026);
}

QDBusMessage method_call(const QString& method) {
  return QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
}

}  // namespace
}  // namespace velmora::platform::linux_qt

Q_DECLARE_METATYPE(velmora::platform::linux_qt::NotificationImage)

namespace velmora::platform::linux_qt {

DesktopNotifications::DesktopNotifications(QString app_name, QString icon_name, QImage icon,
                                           std::function<void()> reveal_window)
    : app_name_(std::move(app_name)),
      icon_name_(std::move(icon_name)),
      icon_(std::move(icon)),
      reveal_window_(std::move(reveal_window)) {
  qDBusRegisterMetaType<NotificationImage>();
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return;
  bus.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
              SLOT(on_action_invoked(uint, QString)));
  bus.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
              SLOT(on_notification_closed(uint, uint)));
  // A service that reads no markup shows the body as it is; escaping it there would show the
  // entities themselves.
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(method_call("GetCapabilities")), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
    const QDBusPendingReply<QStringList> reply = *call;
    if (reply.isValid()) escape_markup_ = reply.value().contains(QStringLiteral("body-markup"));
    call->deleteLater();
  });
}

DesktopNotifications::~DesktopNotifications() {
  for (auto& [serial, entry] : entries_) {
    if (entry.bus_id != 0) close_on_bus(entry.bus_id);
  }
}

void DesktopNotifications::present(std::unique_ptr<QWebEngineNotification> notification) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!notification || !bus.isConnected()) return;

  const std::uint64_t serial = next_serial_++;
  // A notification with the tag of one still shown takes its place on the desktop.
  uint replaces = 0;
  if (!notification->tag().isEmpty()) {
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->second.bus_id != 0 && it->second.page->tag() == notification->tag() &&
          it->second.page->origin() == notification->origin()) {
        replaces = it->second.bus_id;
        discard(it);
        break;
      }
    }
  }

  QString body = shortened(notification->message(), kBodyMaxChars);
  // Markup in a message must stay text: no links, no pictures, no formatting.
  if (escape_markup_) body = body.toHtmlEscaped();

  QVariantMap hints;
  hints.insert(QStringLiteral("desktop-entry"), icon_name_);
  // The page makes only silent notifications and plays its own "message" sound beside them; a
  // service that plays a sound of its own for each notification must not add a second one.
  hints.insert(QStringLiteral("suppress-sound"), true);
  if (!icon_.isNull()) {
    const QImage rgba = icon_.convertToFormat(QImage::Format_RGBA8888);
    NotificationImage image;
    image.width = rgba.width();
    image.height = rgba.height();
    image.row_bytes = static_cast<int>(rgba.bytesPerLine());
    image.pixels = QByteArray(reinterpret_cast<const char*>(rgba.constBits()), rgba.sizeInBytes());
    hints.insert(QStringLiteral("image-data"), QVariant::fromValue(image));
  }

  QDBusMessage call = method_call(QStringLiteral("Notify"));
  call << app_name_ << replaces << icon_name_ << shortened(notification->title(), kTitleMaxChars)
       << body << QStringList{kDefaultAction, QStringLiteral("Открыть")} << hints
       << static_cast<int>(-1);

  connect(notification.get(), &QWebEngineNotification::closed, this,
          [this, serial] { on_page_closed(serial); });
  entries_.emplace(serial, Entry{std::move(notification), 0, false});

  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this,
          [this, serial](QDBusPendingCallWatcher* pending) {
            const QDBusPendingReply<uint> reply = *pending;
            pending->deleteLater();
            if (reply.isValid()) {
              on_shown(serial, reply.value());
            } else if (auto it = entries_.find(serial); it != entries_.end()) {
              // No service on the bus, or one that refused: the page simply gets no notification.
              discard(it);
            }
          });
}

void DesktopNotifications::on_shown(std::uint64_t serial, uint bus_id) {
  const auto it = entries_.find(serial);
  if (it == entries_.end()) {
    close_on_bus(bus_id);
    return;
  }
  if (it->second.closed_by_page) {
    close_on_bus(bus_id);
    discard(it);
    return;
  }
  it->second.bus_id = bus_id;
  it->second.page->show();
}

void DesktopNotifications::on_action_invoked(uint bus_id, const QString& action) {
  const auto it = find_shown(bus_id);
  if (it == entries_.end() || action != kDefaultAction) return;
  if (reveal_window_) reveal_window_();
  it->second.page->click();
}

void DesktopNotifications::on_notification_closed(uint bus_id, uint /*reason*/) {
  const auto it = find_shown(bus_id);
  if (it == entries_.end()) return;
  // Disconnected first, so that a close signal this may raise does not close it on the bus again.
  it->second.page->disconnect(this);
  it->second.page->close();
  discard(it);
}

void DesktopNotifications::on_page_closed(std::uint64_t serial) {
  const auto it = entries_.find(serial);
  if (it == entries_.end()) return;
  if (it->second.bus_id == 0) {
    // Still on its way to the desktop: closed as soon as it has an id there.
    it->second.closed_by_page = true;
    return;
  }
  close_on_bus(it->second.bus_id);
  discard(it);
}

void DesktopNotifications::close_on_bus(uint bus_id) {
  QDBusMessage call = method_call(QStringLiteral("CloseNotification"));
  call << bus_id;
  QDBusConnection::sessionBus().asyncCall(call);
}

std::map<std::uint64_t, DesktopNotifications::Entry>::iterator DesktopNotifications::find_shown(
    uint bus_id) {
  if (bus_id == 0) return entries_.end();
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->second.bus_id == bus_id) return it;
  }
  return entries_.end();
}

void DesktopNotifications::discard(std::map<std::uint64_t, Entry>::iterator entry) {
  QWebEngineNotification* page = entry->second.page.release();
  entries_.erase(entry);
  page->disconnect(this);
  page->deleteLater();
}

}  // namespace velmora::platform::linux_qt
