#pragma once

#include <QWebEngineView>
#include <functional>
#include <memory>
#include <string>

#include "context/app_context.h"
#include "platform/linux/qt/resize_borders.h"
#include "platform/linux/qt/window_activation.h"
#include "shell/app_handle.h"

namespace velmora::platform::linux_qt {

// The one top-level window: a frameless web view with resize borders of its own. Its close button,
// Alt+F4 and the window manager's close all arrive as close requests that the listeners may cancel.
class MainWindow : public QWebEngineView, public shell::WindowHandle {
  Q_OBJECT
 public:
  using EventSink = std::function<void(shell::WindowHandle&, shell::WindowEvent&)>;

  MainWindow(const WindowConfig& config, QWebEnginePage* page, EventSink sink);

  std::string_view label() const override { return label_; }
  bool show() override;
  bool unminimize() override;
  bool set_focus() override;
  bool hide() override;
  bool minimize() override;
  bool toggle_maximize() override;
  bool set_fullscreen(bool is_fullscreen) override;
  bool start_dragging() override;
  bool is_maximized() const override;
  bool is_minimized() const override;
  bool is_visible() const override;
  void request_close() override;

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void moveEvent(QMoveEvent* event) override;

 private:
  void deliver(shell::WindowEventKind kind);

  std::string label_;
  EventSink sink_;
  std::unique_ptr<ResizeBorders> resize_borders_;  // only without the system's frame
  std::unique_ptr<WindowActivation> activation_;   // only on Wayland, from the first show
};

}  // namespace velmora::platform::linux_qt
