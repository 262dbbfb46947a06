/*
 * Tells a listener when the desktop's tray host appears or goes away. The constructor records Qt's
 * current answer, then subscribes to D-Bus notices from the status-notifier watcher and, on X11,
 * to XFixes events on each screen's tray selection. Every notice from either source restarts one
 * single-shot 150 ms timer, so a burst of notices leads to a single check(). check() asks Qt again
 * and calls the listener only when the answer differs from the one last seen.
 */
#include "platform/linux/qt/tray_host_watch.h"

#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <QtGui/qguiapplication_platform.h>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QGuiApplication>
#include <cstdlib>
#include <string>
#include <utility>

#include "platform/system_tray.h"

namespace velmora::platform::linux_qt {
namespace {

constexpr const char* kWatcherService = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";

// A host may register a moment after the watcher appears, and a tray manager announces itself in
// several steps: the answer is asked for once things have settled.
constexpr int kSettleMs = 150;

}  // namespace

TrayHostWatch::TrayHostWatch(Listener listener) : listener_(std::move(listener)) {
  // The starting answer is recorded before any watching begins, so the first check compares
  // against the state at construction and reports only a change.
  is_available_ = is_system_tray_available();
  check_timer_.setSingleShot(true);
  check_timer_.setInterval(kSettleMs);
  connect(&check_timer_, &QTimer::timeout, this, [this] { check(); });
  watch_status_notifier_watcher();
  watch_x11_tray_selections();
}

TrayHostWatch::~TrayHostWatch() {
  if (QCoreApplication* app = QCoreApplication::instance()) app->removeNativeEventFilter(this);
}

void TrayHostWatch::watch_status_notifier_watcher() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  // Without a session bus nothing is watched over D-Bus; the X11 path still runs.
  if (!bus.isConnected()) return;
  const QString service = QString::fromLatin1(kWatcherService);
  const QString path = QString::fromLatin1(kWatcherPath);
  service_watcher_ =
      std::make_unique<QDBusServiceWatcher>(service, bus, QDBusServiceWatcher::WatchForOwnerChange);
  connect(service_watcher_.get(), &QDBusServiceWatcher::serviceOwnerChanged, this,
          &TrayHostWatch::on_notice);
  for (const char* signal : {"StatusNotifierHostRegistered", "StatusNotifierHostUnregistered"}) {
    // QDBusConnection::connect takes a slot signature string; on_notice takes no arguments, which
    // Qt D-Bus accepts for a signal with any arguments.
    bus.connect(service, path, service, QString::fromLatin1(signal), this, SLOT(on_notice()));
  }
  // A change of any property on the watcher object counts as a notice too.
  bus.connect(service, path, QStringLiteral("org.freedesktop.DBus.Properties"),
              QStringLiteral("PropertiesChanged"), this, SLOT(on_notice()));
}

void TrayHostWatch::watch_x11_tray_selections() {
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  // Without X11 (on Wayland, for example) neither selections nor the native filter are set up.
  if (x11 == nullptr) return;
  xcb_connection_t* const connection = x11->connection();
  const xcb_query_extension_reply_t* const xfixes =
      xcb_get_extension_data(connection, &xcb_xfixes_id);
  // Without XFixes a selection's owner cannot be followed.
  if (xfixes == nullptr || !xfixes->present) return;
  // Qt's own connection has agreed on the extension's version already; the server wants it once
  // per client, and asking again does no harm.
  std::free(xcb_xfixes_query_version_reply(
      connection, xcb_xfixes_query_version(connection, XCB_XFIXES_MAJOR_VERSION, 0), nullptr));
  // XFixes event numbers start at the extension's first_event. If first_event were 87, selection
  // changes would arrive as event 87 plus the SelectionNotify offset.
  selection_notify_event_ =
      static_cast<std::uint8_t>(xfixes->first_event + XCB_XFIXES_SELECTION_NOTIFY);
  int screen_number = 0;
  for (auto roots = xcb_setup_roots_iterator(xcb_get_setup(connection)); roots.rem != 0;
       xcb_screen_next(&roots), ++screen_number) {
    // Each screen has its own tray selection: _NET_SYSTEM_TRAY_S0 for the first root, then S1 and
    // so on.
    const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(screen_number);
    xcb_intern_atom_reply_t* const atom = xcb_intern_atom_reply(
        connection,
        xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(name.size()), name.data()),
        nullptr);
    // A failed atom request skips that screen only.
    if (atom == nullptr) continue;
    // Three changes count as notices: a new owner, the owner's window destroyed, and the owner's
    // client closing.
    xcb_xfixes_select_selection_input(connection, roots.data->root, atom->atom,
                                      XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
    // xcb allocates the reply with malloc and leaves it to the caller to free.
    std::free(atom);
  }
  // Sends the requests now rather than at Qt's next flush.
  xcb_flush(connection);
  // The filter is installed only after selection_notify_event_ is known, and only on X11.
  QCoreApplication::instance()->installNativeEventFilter(this);
}

bool TrayHostWatch::nativeEventFilter(const QByteArray& type, void* message, qintptr*) {
  if (selection_notify_event_ == 0 || type != "xcb_generic_event_t") return false;
  const auto* event = static_cast<const xcb_generic_event_t*>(message);
  // The top bit of response_type marks an event sent by another client; masking it out treats such
  // a copy the same way.
  if ((event->response_type & 0x7f) == selection_notify_event_) on_notice();
  return false;  // Qt's own tray follows the same selection
}

void TrayHostWatch::on_notice() {
  // Restarting the timer means that notices less than 150 ms apart lead to one check, 150 ms after
  // the last of them.
  check_timer_.start();
}

void TrayHostWatch::check() {
  const bool is_available = is_system_tray_available();
  if (is_available == is_available_) return;
  is_available_ = is_available;
  if (listener_) listener_(is_available);
}

}  // namespace velmora::platform::linux_qt
