#include "platform/linux/qt/window_activation.h"

#include <qpa/qplatformnativeinterface.h>

#include <QEvent>
#include <QGuiApplication>
#include <QWindow>
#include <utility>

#include "platform/linux/wayland/xdg_activation.h"

namespace velmora::platform::linux_qt {

bool WindowActivation::is_needed() {
  return QGuiApplication::platformName().startsWith(QStringLiteral("wayland"));
}

WindowActivation::WindowActivation(QWindow& window) : window_(&window) {
  window.installEventFilter(this);
}

WindowActivation::~WindowActivation() {
  if (window_) window_->removeEventFilter(this);
}

void WindowActivation::activate(std::string token) {
  waiting_token_ = std::move(token);
  if (is_drawn_) send_waiting_token();
}

bool WindowActivation::eventFilter(QObject* watched, QEvent* event) {
  if (watched != window_) return false;
  switch (event->type()) {
    case QEvent::Expose:
      // The filter sees the exposure before the window paints for it; what waits is sent once Qt
      // has drawn the window and committed that to its surface, which maps it.
      if (window_->isExposed() && !is_drawn_) {
        is_drawn_ = true;
        if (waiting_token_) {
          QMetaObject::invokeMethod(this, &WindowActivation::send_waiting_token,
                                    Qt::QueuedConnection);
        }
      }
      break;
    case QEvent::Hide:
      // Qt's Wayland windows give up their surface when hidden, and make a new one to show again.
      // (A window the compositor stops drawing, on another workspace, is only unexposed.)
      is_drawn_ = false;
      break;
    default:
      break;
  }
  return false;
}

void WindowActivation::send_waiting_token() {
  if (!waiting_token_ || !is_drawn_ || !window_) return;
  const std::string token = *std::exchange(waiting_token_, std::nullopt);
  QPlatformNativeInterface* native = QGuiApplication::platformNativeInterface();
  if (native == nullptr) return;
  auto* surface = static_cast<wl_surface*>(
      native->nativeResourceForWindow(QByteArrayLiteral("surface"), window_));
  if (surface == nullptr) return;
  if (!is_bound_) {
    is_bound_ = true;
    protocol_ = wayland::XdgActivation::bind(static_cast<wl_display*>(
        native->nativeResourceForIntegration(QByteArrayLiteral("wl_display"))));
  }
  if (protocol_) protocol_->activate(token, surface);
}

}  // namespace velmora::platform::linux_qt
