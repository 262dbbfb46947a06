#pragma once

#include <QDialog>
#include <QString>

class QLineEdit;

namespace velmora::platform::linux_qt {

enum class PageDialogKind { alert, confirm, prompt };

// The page's alert, confirm and prompt as the program's own dialog: the program's name as its
// title, the interface's Russian buttons, and the page's message shown as plain text (messages
// carry user-given names, which must never be read as markup). Main thread only.
class PageDialog final : public QDialog {
  Q_OBJECT
 public:
  PageDialog(PageDialogKind kind, const QString& title, const QString& message,
             const QString& default_value, QWidget* parent);

  // The text typed into a prompt; empty for the other kinds.
  QString value() const;

 private:
  QLineEdit* field_ = nullptr;  // owned by the dialog, only for a prompt
};

}  // namespace velmora::platform::linux_qt
