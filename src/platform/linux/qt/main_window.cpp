#include "platform/linux/qt/main_window.h"

#include <xcb/xcb.h>

#include <QtGui/qguiapplication_platform.h>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QShowEvent>
#include <QWindow>
#include <cstdlib>
#include <memory>
#include <utility>

#include "platform/linux/activation_token.h"

namespace velmora::platform::linux_qt {
namespace {

// Whether the primary button is down now. Qt's own button state only knows the events it has
// handled, and on a busy machine the release of a quick click may still wait in the queue when the
// page's request arrives; the X server knows the truth. Elsewhere Qt's state is all there is.
bool is_primary_button_held() {
  if (auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()) {
    xcb_connection_t* const connection = x11->connection();
    const xcb_screen_t* const screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    const std::unique_ptr<xcb_query_pointer_reply_t, decltype(&std::free)> pointer(
        xcb_query_pointer_reply(connection, xcb_query_pointer(connection, screen->root), nullptr),
        &std::free);
    if (pointer != nullptr) return (pointer->mask & XCB_BUTTON_MASK_1) != 0;
  }
  return QGuiApplication::mouseButtons().testFlag(Qt::LeftButton);
}

}  // namespace

MainWindow::MainWindow(const WindowConfig& config, QWebEnginePage* page, EventSink sink)
    : label_(config.label), sink_(std::move(sink)) {
  setPage(page);
  setWindowTitle(QString::fromStdString(config.title));
  if (!config.has_decorations) {
    setWindowFlag(Qt::FramelessWindowHint, true);
    if (config.is_resizable) resize_borders_ = std::make_unique<ResizeBorders>(*this);
  }
  setAcceptDrops(config.has_drag_drop);

  // What shows before the page paints.
  const QColor background(config.background.red, config.background.green, config.background.blue,
                          config.background.alpha);
  page->setBackgroundColor(background);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, background);
  setPalette(palette);
  setAutoFillBackground(true);

  setMinimumSize(config.min_width, config.min_height);
  resize(config.width, config.height);
  if (config.is_centered) {
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
      const QRect area = screen->availableGeometry();
      move(area.x() + (area.width() - config.width) / 2,
           area.y() + (area.height() - config.height) / 2);
    }
  }
}

bool MainWindow::show() {
  QWidget::show();
  return true;
}

bool MainWindow::unminimize() {
  setWindowState(windowState() & ~Qt::WindowMinimized);
  return true;
}

bool MainWindow::set_focus() {
  raise();
  activateWindow();
  // A Wayland desktop moves the focus only for a token it handed out; one a launcher or a second
  // start gave the program is lent for this request.
  if (auto token = linux_host::take_lent_activation_token(); token && activation_) {
    activation_->activate(std::move(*token));
  }
  return true;
}

bool MainWindow::hide() {
  QWidget::hide();
  return true;
}

bool MainWindow::minimize() {
  // Asked of the platform window, which learns from the desktop whether the window was minimised.
  // A Wayland desktop may ignore the request, and Qt then reports the window as never minimised:
  // the widget, minimised by its own hand, would have hidden the web view for good while the
  // desktop went on showing the window, empty.
  QWindow* handle = windowHandle();
  if (handle == nullptr) {
    showMinimized();
  } else {
    handle->showMinimized();
  }
  return true;
}

bool MainWindow::toggle_maximize() {
  if (isMaximized()) {
    showNormal();
  } else {
    showMaximized();
  }
  return true;
}

bool MainWindow::set_fullscreen(bool is_fullscreen) {
  if (is_fullscreen) {
    showFullScreen();
  } else {
    showNormal();
  }
  return true;
}

bool MainWindow::start_dragging() {
  // The page asks after its press has crossed the bridge; a quick click may be over by then, and
  // a move started without a held button would follow the pointer until the next click (the
  // second press of a double click, which the page would never see).
  if (!is_primary_button_held()) return true;
  QWindow* handle = windowHandle();
  return handle != nullptr && handle->startSystemMove();
}

bool MainWindow::is_maximized() const {
  return isMaximized();
}
bool MainWindow::is_minimized() const {
  return isMinimized();
}
bool MainWindow::is_visible() const {
  return isVisible();
}

void MainWindow::request_close() {
  close();
}

void MainWindow::showEvent(QShowEvent* event) {
  QWebEngineView::showEvent(event);
  // The window exists now and is still to be mapped: its activation sees it drawn from the first.
  QWindow* const handle = windowHandle();
  if (handle != nullptr && WindowActivation::is_needed() &&
      (!activation_ || !activation_->follows(handle))) {
    activation_ = std::make_unique<WindowActivation>(*handle);
  }
}

void MainWindow::closeEvent(QCloseEvent* event) {
  shell::WindowEvent window_event(shell::WindowEventKind::close_requested);
  if (sink_) sink_(*this, window_event);
  if (window_event.is_close_prevented()) {
    event->ignore();
  } else {
    event->accept();
  }
}

void MainWindow::resizeEvent(QResizeEvent* event) {
  QWebEngineView::resizeEvent(event);
  deliver(shell::WindowEventKind::resized);
}

void MainWindow::moveEvent(QMoveEvent* event) {
  QWebEngineView::moveEvent(event);
  deliver(shell::WindowEventKind::moved);
}

void MainWindow::deliver(shell::WindowEventKind kind) {
  shell::WindowEvent window_event(kind);
  if (sink_) sink_(*this, window_event);
}

}  // namespace velmora::platform::linux_qt
