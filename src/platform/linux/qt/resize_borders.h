#pragma once

#include <QObject>
#include <QPoint>

class QWidget;

namespace velmora::platform::linux_qt {

// Resize borders for a window without a frame: a few pixels along each edge of the window show
// the resize cursor of that edge or corner, and a press there hands the resize to the window
// manager (QWindow::startSystemResize), which keeps the window's minimum size. The page under
// the borders sees neither the hover nor the press. No borders while maximised or full screen.
// Main thread only; lives as long as the window.
class ResizeBorders final : public QObject {
  Q_OBJECT
 public:
  explicit ResizeBorders(QWidget& window);
  ~ResizeBorders() override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void watch(QObject* object);
  Qt::Edges edges_at(QPoint global_position) const;
  void show_cursor_for(Qt::Edges edges);

  QWidget& window_;
  Qt::Edges cursor_edges_;  // the edges whose cursor is shown now; none when ours is not shown
};

}  // namespace velmora::platform::linux_qt
