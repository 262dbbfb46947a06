#include "platform/linux/qt/resize_borders.h"

#include <QChildEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QWidget>
#include <QWindow>

namespace velmora::platform::linux_qt {
namespace {

// Wide enough to hit without hunting for it, narrow enough to leave the page's edges usable.
constexpr int kBorderPx = 5;
// Along an edge this close to a corner, the corner is taken: corners are the harder target.
constexpr int kCornerPx = 14;

Qt::CursorShape cursor_for(Qt::Edges edges) {
  if (edges == (Qt::LeftEdge | Qt::TopEdge) || edges == (Qt::RightEdge | Qt::BottomEdge))
    return Qt::SizeFDiagCursor;
  if (edges == (Qt::RightEdge | Qt::TopEdge) || edges == (Qt::LeftEdge | Qt::BottomEdge))
    return Qt::SizeBDiagCursor;
  if (edges & (Qt::LeftEdge | Qt::RightEdge)) return Qt::SizeHorCursor;
  return Qt::SizeVerCursor;
}

}  // namespace

ResizeBorders::ResizeBorders(QWidget& window) : window_(window) {
  // The page's render widget covers the window and is replaced when the renderer restarts, so
  // the window's children are watched as they come.
  watch(&window_);
  for (QObject* child : window_.children()) watch(child);
}

ResizeBorders::~ResizeBorders() {
  show_cursor_for({});
}

void ResizeBorders::watch(QObject* object) {
  object->removeEventFilter(this);  // never twice
  object->installEventFilter(this);
}

Qt::Edges ResizeBorders::edges_at(QPoint global_position) const {
  if (window_.isMaximized() || window_.isFullScreen() || !window_.isVisible()) return {};
  const QPoint at = window_.mapFromGlobal(global_position);
  const int width = window_.width();
  const int height = window_.height();
  if (at.x() < 0 || at.y() < 0 || at.x() >= width || at.y() >= height) return {};

  Qt::Edges edges;
  if (at.x() < kBorderPx) edges |= Qt::LeftEdge;
  if (at.x() >= width - kBorderPx) edges |= Qt::RightEdge;
  if (at.y() < kBorderPx) edges |= Qt::TopEdge;
  if (at.y() >= height - kBorderPx) edges |= Qt::BottomEdge;
  if (edges & (Qt::LeftEdge | Qt::RightEdge)) {
    if (at.y() < kCornerPx) edges |= Qt::TopEdge;
    if (at.y() >= height - kCornerPx) edges |= Qt::BottomEdge;
  }
  if (edges & (Qt::TopEdge | Qt::BottomEdge)) {
    if (at.x() < kCornerPx) edges |= Qt::LeftEdge;
    if (at.x() >= width - kCornerPx) edges |= Qt::RightEdge;
  }
  return edges;
}

void ResizeBorders::show_cursor_for(Qt::Edges edges) {
  if (edges == cursor_edges_) return;
  // The page sets its own cursors on its render widget; an override cursor stands above them.
  if (!edges) {
    QGuiApplication::restoreOverrideCursor();
  } else if (!cursor_edges_) {
    QGuiApplication::setOverrideCursor(QCursor(cursor_for(edges)));
  } else {
    QGuiApplication::changeOverrideCursor(QCursor(cursor_for(edges)));
  }
  cursor_edges_ = edges;
}

bool ResizeBorders::eventFilter(QObject* watched, QEvent* event) {
  if (watched == &window_ && event->type() == QEvent::ChildAdded) {
    watch(static_cast<QChildEvent*>(event)->child());
    return false;
  }
  // Popups of the page are windows of their own; only the window's own widgets have borders.
  const auto* widget = qobject_cast<QWidget*>(watched);
  if (widget == nullptr || widget->window() != &window_) return false;

  switch (event->type()) {
    case QEvent::MouseMove: {
      const auto* move = static_cast<QMouseEvent*>(event);
      // A drag that began inside the page stays the page's.
      const Qt::Edges edges = move->buttons() == Qt::NoButton
                                  ? edges_at(move->globalPosition().toPoint())
                                  : Qt::Edges();
      show_cursor_for(edges);
      return bool(edges);
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
      const auto* press = static_cast<QMouseEvent*>(event);
      const Qt::Edges edges = edges_at(press->globalPosition().toPoint());
      if (!edges) return false;
      if (press->button() == Qt::LeftButton && window_.windowHandle() != nullptr) {
        show_cursor_for({});
        window_.windowHandle()->startSystemResize(edges);
      }
      return true;
    }
    case QEvent::Leave:
    case QEvent::Hide:
    case QEvent::WindowStateChange:
      show_cursor_for({});
      return false;
    default:
      return false;
  }
}

}  // namespace velmora::platform::linux_qt
