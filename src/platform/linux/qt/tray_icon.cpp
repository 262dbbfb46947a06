/*
 * Builds a tray icon and its menu from validated options, and turns the icon's input into tray
 * events for the options' handlers. create() checks the options and copies the RGBA bytes into an
 * owned image before the constructor builds the menu, the icon and an application-wide event
 * filter. On X11 the filter picks out Qt's embedded tray widget and reports presses, releases,
 * double clicks, moves and hover. Otherwise only on_activated reports. Both paths end in
 * deliver(), which can pop up the menu and then calls on_icon_event.
 */
#include "platform/linux/qt/tray_icon.h"

#include <QApplication>
#include <QCursor>
#include <QEnterEvent>
#include <QMouseEvent>
#include <QPixmap>
#include <set>

namespace velmora::platform::linux_qt {
namespace {

QString to_qstring(const std::string& text) {
  return QString::fromStdString(text);
}

std::optional<std::string> check_options(const shell::TrayIconOptions& options) {
  if (options.id.empty()) return "the tray icon has no id";
  const WindowIcon& icon = options.icon;
  // The byte count must match the size exactly: a 16 by 16 icon needs 16 * 16 * 4 = 1024 bytes. A
  // zero side or any other count is refused.
  if (icon.width == 0 || icon.height == 0 ||
      icon.rgba.size() != static_cast<std::size_t>(icon.width) * icon.height * 4) {
    return "the tray icon " + options.id + " has no image";
  }
  // Menu item ids must be non-empty and unique, because a triggered action reports nothing but its
  // id.
  std::set<std::string> ids;
  for (const auto& item : options.menu.items) {
    if (item.id.empty()) return "a menu item has no id";
    if (!ids.insert(item.id).second) return "the menu item id " + item.id + " is used twice";
  }
  return std::nullopt;
}

QImage to_image(const WindowIcon& icon) {
  // The view wraps the caller's bytes without copying them, with width * 4 bytes per line.
  const QImage view(icon.rgba.data(), static_cast<int>(icon.width), static_cast<int>(icon.height),
                    static_cast<qsizetype>(icon.width) * 4, QImage::Format_RGBA8888);
  return view.copy();  // the image must not refer to the context's bytes
}

// Buttons other than these three produce no event.
std::optional<shell::TrayMouseButton> to_button(Qt::MouseButton button) {
  switch (button) {
    case Qt::LeftButton:
      return shell::TrayMouseButton::left;
    case Qt::RightButton:
      return shell::TrayMouseButton::right;
    case Qt::MiddleButton:
      return shell::TrayMouseButton::middle;
    default:
      return std::nullopt;
  }
}

}  // namespace

std::variant<std::unique_ptr<TrayIcon>, std::string> TrayIcon::create(
    shell::TrayIconOptions options, shell::AppHandle& app) {
  // Both a failed option check and an image Qt could not form return an error text instead of an
  // icon.
  if (auto error = check_options(options)) return *error;
  const QImage image = to_image(options.icon);
  if (image.isNull()) return "the tray icon " + options.id + " has no image";
  return std::make_unique<TrayIcon>(std::move(options), app, image);
}

TrayIcon::TrayIcon(shell::TrayIconOptions options, shell::AppHandle& app, const QImage& image)
    : options_(std::move(options)), app_(app) {
  menu_ = std::make_unique<QMenu>();
  for (const auto& item : options_.menu.items) {
    QAction* action = menu_->addAction(to_qstring(item.text));
    // The handler receives only the item's id, captured by value when the action is made.
    connect(action, &QAction::triggered, this, [this, id = item.id] {
      if (options_.on_menu_event) options_.on_menu_event(app_, id);
    });
  }

  icon_ = std::make_unique<QSystemTrayIcon>(QIcon(QPixmap::fromImage(image)));
  icon_->setToolTip(to_qstring(options_.tooltip));
  icon_->setContextMenu(menu_.get());
  connect(icon_.get(), &QSystemTrayIcon::activated, this, &TrayIcon::on_activated);
  // The embedded widget is Qt's own and may be replaced when the tray host restarts, so its
  // events are watched at the application rather than on one widget.
  QApplication::instance()->installEventFilter(this);
  // The icon is shown last, after its menu, activation signal and event filter are all connected.
  icon_->show();
}

TrayIcon::~TrayIcon() {
  // The application can already be gone at destruction, hence the check.
  if (QCoreApplication* app = QApplication::instance()) app->removeEventFilter(this);
}

bool TrayIcon::is_own_tray_widget(const QObject* watched) const {
  if (!watched->isWidgetType()) return false;
  // The widget is recognised by Qt's internal class name, since nothing else exposes it.
  if (qstrcmp(watched->metaObject()->className(), "QSystemTrayIconSys") != 0) return false;
  // Qt gives the embedded widget the icon's tooltip; it tells several icons apart.
  return static_cast<const QWidget*>(watched)->toolTip() == icon_->toolTip();
}

bool TrayIcon::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  // Only these six event types can become tray events; every other event passes on untouched.
  if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease &&
      type != QEvent::MouseButtonDblClick && type != QEvent::MouseMove && type != QEvent::Enter &&
      type != QEvent::Leave) {
    return false;
  }
  if (!is_own_tray_widget(watched)) return false;
  // From the first matched event on, on_activated stays silent, so each press is reported once.
  has_widget_events_ = true;

  shell::TrayIconEvent tray_event;
  if (type == QEvent::Enter || type == QEvent::Leave) {
    tray_event.kind =
        type == QEvent::Enter ? shell::TrayIconEventKind::enter : shell::TrayIconEventKind::leave;
    // A Leave event carries no position, so both hover kinds take the cursor's current position.
    const QPoint position = QCursor::pos();
    tray_event.x_px = position.x();
    tray_event.y_px = position.y();
    deliver(tray_event);
    return false;
  }

  const auto* mouse = static_cast<const QMouseEvent*>(event);
  const QPoint position = mouse->globalPosition().toPoint();
  tray_event.x_px = position.x();
  tray_event.y_px = position.y();
  if (type == QEvent::MouseMove) {
    tray_event.kind = shell::TrayIconEventKind::move;
    deliver(tray_event);
    return false;
  }
  const auto button = to_button(mouse->button());
  // A press of another button still sets has_widget_events_ but delivers nothing.
  if (!button) return false;
  tray_event.button = *button;
  // A press gives a click with state down and a release a click with state up; a double click is
  // reported with state down.
  tray_event.kind = type == QEvent::MouseButtonDblClick ? shell::TrayIconEventKind::double_click
                                                        : shell::TrayIconEventKind::click;
  tray_event.button_state = type == QEvent::MouseButtonRelease ? shell::TrayButtonState::up
                                                               : shell::TrayButtonState::down;
  deliver(tray_event);
  // Qt's own handling (the menu on the right button) still runs.
  return false;
}

void TrayIcon::on_activated(QSystemTrayIcon::ActivationReason reason) {
  // Skipped once the widget has reported, since Qt raises this signal from the same press.
  if (has_widget_events_) return;
  shell::TrayIconEvent tray_event;
  const QPoint position = QCursor::pos();
  tray_event.x_px = position.x();
  tray_event.y_px = position.y();
  // Activation reasons stand for finished clicks, so the state is up, except for the double click
  // below.
  tray_event.button_state = shell::TrayButtonState::up;
  switch (reason) {
    case QSystemTrayIcon::Trigger:
      tray_event.button = shell::TrayMouseButton::left;
      break;
    case QSystemTrayIcon::MiddleClick:
      tray_event.button = shell::TrayMouseButton::middle;
      break;
    case QSystemTrayIcon::Context:
      tray_event.button = shell::TrayMouseButton::right;
      break;
    case QSystemTrayIcon::DoubleClick:
      tray_event.kind = shell::TrayIconEventKind::double_click;
      tray_event.button_state = shell::TrayButtonState::down;
      break;
    default:
      // Any other reason delivers nothing.
      return;
  }
  deliver(tray_event);
}

void TrayIcon::deliver(const shell::TrayIconEvent& event) {
  // The menu opens at the event's position, but only on a left-button click with state up; the
  // handler is still called afterwards.
  if (options_.shows_menu_on_left_click && event.kind == shell::TrayIconEventKind::click &&
      event.button == shell::TrayMouseButton::left &&
      event.button_state == shell::TrayButtonState::up) {
    menu_->popup(QPoint(event.x_px, event.y_px));
  }
  if (options_.on_icon_event) options_.on_icon_event(app_, event);
}

}  // namespace velmora::platform::linux_qt
