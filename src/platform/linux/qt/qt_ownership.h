#pragma once

#include <QObject>
#include <QWidget>
#include <memory>
#include <utility>

namespace velmora::platform::linux_qt {

// Creates a QObject owned by `parent` (Qt deletes children with their parent). The one place
// where ownership passes from a smart pointer to Qt's object tree.
template <class T, class... Args>
T* make_child(QObject* parent, Args&&... args) {
  auto child = std::make_unique<T>(std::forward<Args>(args)...);
  child->setParent(parent);
  return child.release();
}

// The same for a widget inside `parent`: a widget takes its parent through QWidget::setParent.
template <class T, class... Args>
T* make_child(QWidget* parent, Args&&... args) {
  auto child = std::make_unique<T>(std::forward<Args>(args)...);
  child->setParent(parent);
  return child.release();
}

}  // namespace velmora::platform::linux_qt
