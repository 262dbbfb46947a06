#pragma once

#include <QObject>
#include <QWebEnginePage>
#include <QWebEngineView>

#include "shell/webview.h"

namespace velmora::platform::linux_qt {

// The browser features of one QWebEngineView as the application switches them. Qt WebEngine
// binds no browser keys (reload, find, print, history, view source) and has no status bar,
// autofill, password saving or swipe navigation, so switching those off succeeds without
// touching the engine, and the page still sees every key. Zoom by Ctrl+wheel and by a touchpad
// pinch is stopped before the engine sees it. Main thread only; lives as long as the view.
class WebViewSettings final : public QObject, public shell::WebView {
  Q_OBJECT
 public:
  explicit WebViewSettings(QWebEngineView& view);
  ~WebViewSettings() override;

  bool set_setting(shell::WebViewSetting setting, bool is_enabled) override;
  bool set_permission_handler(shell::PermissionHandler handler) override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void watch(QObject* object);
  void keep_zoom_at_one();
  void answer_feature_request(const QUrl& origin, QWebEnginePage::Feature feature);

  QWebEngineView& view_;
  bool is_zoom_blocked_ = false;
  bool is_pinch_blocked_ = false;
  shell::PermissionHandler permission_handler_;
  bool has_permission_connections_ = false;
};

}  // namespace velmora::platform::linux_qt
