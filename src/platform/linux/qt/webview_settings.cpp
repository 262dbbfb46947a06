/*
 * Applies the shell's web-view settings and permission answers to a QWebEngineView. Zoom and pinch
 * settings work through an event filter on the view and on each child it gains. The filter
 * swallows ctrl-wheel and pinch gestures and schedules a zoom reset after other input.
 * set_permission_handler stores one handler, sets the page's screen-capture and clipboard
 * attributes from it, and connects the page's feature and file-system requests to it once. A
 * request is granted only when the handler returns allow.
 */
#include "platform/linux/qt/webview_settings.h"

#include <QChildEvent>
#include <QNativeGestureEvent>
#include <QTimer>
#include <QWebEngineFileSystemAccessRequest>
#include <QWebEngineSettings>
#include <QWheelEvent>

namespace velmora::platform::linux_qt {
namespace {

// Features not listed map to other, and the return after the switch also covers values outside the
// enum.
shell::PermissionKind to_permission_kind(QWebEnginePage::Feature feature) {
  switch (feature) {
    case QWebEnginePage::Notifications:
      return shell::PermissionKind::notifications;
    case QWebEnginePage::Geolocation:
      return shell::PermissionKind::geolocation;
    case QWebEnginePage::MediaAudioCapture:
      return shell::PermissionKind::microphone;
    case QWebEnginePage::MediaVideoCapture:
      return shell::PermissionKind::camera;
    case QWebEnginePage::MediaAudioVideoCapture:
      return shell::PermissionKind::microphone_and_camera;
    case QWebEnginePage::MouseLock:
      return shell::PermissionKind::pointer_lock;
    case QWebEnginePage::DesktopVideoCapture:
      return shell::PermissionKind::screen_capture;
    case QWebEnginePage::DesktopAudioVideoCapture:
      return shell::PermissionKind::screen_and_sound_capture;
  }
  return shell::PermissionKind::other;
}

std::string origin_of(const QUrl& url) {
  // Only scheme, host and port remain, so two URLs on the same site give the same origin text.
  return url.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment)
      .toString()
      .toStdString();
}

bool is_pinch(const QEvent* event) {
  if (event->type() != QEvent::NativeGesture) return false;
  const auto type = static_cast<const QNativeGestureEvent*>(event)->gestureType();
  // Smart zoom counts as a pinch, so blocking pinch blocks it as well.
  return type == Qt::ZoomNativeGesture || type == Qt::SmartZoomNativeGesture;
}

bool is_ctrl_wheel(const QEvent* event) {
  // Ctrl held while turning the wheel is the engine's zoom gesture.
  return event->type() == QEvent::Wheel &&
         static_cast<const QWheelEvent*>(event)->modifiers().testFlag(Qt::ControlModifier);
}

}  // namespace

WebViewSettings::WebViewSettings(QWebEngineView& view) : view_(view) {
  // Input reaches the view's render widget, a child that the view creates with the page and
  // replaces when the renderer is restarted; new children are watched as they come.
  watch(&view_);
  // Children that already exist are watched too, since the render widget can exist before this
  // object does.
  for (QObject* child : view_.children()) watch(child);
}

WebViewSettings::~WebViewSettings() = default;

void WebViewSettings::watch(QObject* object) {
  object->removeEventFilter(this);  // never twice
  object->installEventFilter(this);
}

bool WebViewSettings::eventFilter(QObject* watched, QEvent* event) {
  // A new child of the view is watched, and the ChildAdded event itself goes on to Qt.
  if (watched == &view_ && event->type() == QEvent::ChildAdded) {
    watch(static_cast<QChildEvent*>(event)->child());
    return false;
  }
  // Returning true swallows the event, so the engine never sees it.
  if (is_zoom_blocked_ && is_ctrl_wheel(event)) return true;
  if (is_pinch_blocked_ && is_pinch(event)) return true;
  if (is_zoom_blocked_ && (event->type() == QEvent::Wheel || event->type() == QEvent::KeyPress ||
                           event->type() == QEvent::NativeGesture)) {
    // Should the engine zoom by a way not caught above, undo it once it has acted.
    QTimer::singleShot(0, this, &WebViewSettings::keep_zoom_at_one);
  }
  return false;
}

void WebViewSettings::keep_zoom_at_one() {
  // The view can have no page, and then there is nothing to reset.
  if (view_.page() != nullptr && view_.page()->zoomFactor() != 1.0)
    view_.page()->setZoomFactor(1.0);
}

// Returns whether the setting now has the requested value.
bool WebViewSettings::set_setting(shell::WebViewSetting setting, bool is_enabled) {
  switch (setting) {
    case shell::WebViewSetting::default_context_menus:
      view_.setContextMenuPolicy(is_enabled ? Qt::DefaultContextMenu : Qt::NoContextMenu);
      return true;
    case shell::WebViewSetting::zoom_control:
      is_zoom_blocked_ = !is_enabled;
      // Blocking zoom also resets a zoom already applied.
      if (is_zoom_blocked_) keep_zoom_at_one();
      return true;
    case shell::WebViewSetting::pinch_zoom:
      is_pinch_blocked_ = !is_enabled;
      return true;
    case shell::WebViewSetting::status_bar:
    case shell::WebViewSetting::browser_accelerator_keys:
    case shell::WebViewSetting::general_autofill:
    case shell::WebViewSetting::password_autosave:
    case shell::WebViewSetting::swipe_navigation:
      // Not features of this engine: off already, and they cannot be switched on.
      return !is_enabled;
  }
  // A value outside the enum reports failure.
  return false;
}

bool WebViewSettings::set_permission_handler(shell::PermissionHandler handler) {
  QWebEnginePage* page = view_.page();
  if (page == nullptr) return false;
  // A later call replaces the handler and decides the clipboard again; the connections below read
  // permission_handler_ at each request, so they follow the change.
  permission_handler_ = std::move(handler);

  // The engine refuses screen capture outright unless allowed here; with it the request
  // reaches the handler like every other.
  page->settings()->setAttribute(QWebEngineSettings::ScreenCaptureEnabled, true);
  // Clipboard reading is a setting of the engine rather than a request; the handler decides it
  // once, for the page's own origin.
  const bool may_read_clipboard =
      permission_handler_ &&
      permission_handler_({shell::PermissionKind::clipboard_read, origin_of(page->url())}) ==
          shell::PermissionState::allow;
  // Both clipboard attributes follow one answer: with no handler, or any answer but allow, the
  // page can neither read the clipboard nor paste.
  page->settings()->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard,
                                 may_read_clipboard);
  page->settings()->setAttribute(QWebEngineSettings::JavascriptCanPaste, may_read_clipboard);

  // Connections are made only once, because connecting again would answer each request twice.
  if (!has_permission_connections_) {
    has_permission_connections_ = true;
    connect(page, &QWebEnginePage::featurePermissionRequested, this,
            &WebViewSettings::answer_feature_request);
    connect(
        page, &QWebEnginePage::fileSystemAccessRequested, this,
        [this](QWebEngineFileSystemAccessRequest request) {
          // Every file-system request is one kind of request, whatever the file or access mode.
          const shell::PermissionRequest asked{shell::PermissionKind::file_read_write,
                                               origin_of(request.origin())};
          if (permission_handler_ && permission_handler_(asked) == shell::PermissionState::allow) {
            request.accept();
          } else {
            request.reject();
          }
        });
  }
  return true;
}

void WebViewSettings::answer_feature_request(const QUrl& origin, QWebEnginePage::Feature feature) {
  QWebEnginePage* page = view_.page();
  // With no page there is nothing to answer.
  if (page == nullptr) return;
  const shell::PermissionRequest request{to_permission_kind(feature), origin_of(origin)};
  // With no handler the request is denied.
  const bool is_allowed =
      permission_handler_ && permission_handler_(request) == shell::PermissionState::allow;
  page->setFeaturePermission(origin, feature,
                             is_allowed ? QWebEnginePage::PermissionGrantedByUser
                                        : QWebEnginePage::PermissionDeniedByUser);
}

}  // namespace velmora::platform::linux_qt
