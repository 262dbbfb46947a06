/*
 * Builds the modal box used for the page's alert, confirm and prompt. An alert has only the OK
 * button, a confirm adds Cancel, and a prompt also adds a text field. value() returns the field's
 * text, and an empty string for the other two kinds.
 */
#include "platform/linux/qt/page_dialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/linux/qt/qt_ownership.h"

namespace velmora::platform::linux_qt {
namespace {

const QString kOkText = QStringLiteral("ОК");
const QString kCancelText = QStringLiteral("Отмена");
constexpr int kMinimumWidthPx = 360;

}  // namespace

PageDialog::PageDialog(PageDialogKind kind, const QString& title, const QString& message,
                       const QString& default_value, QWidget* parent)
    : QDialog(parent) {
  setWindowTitle(title);
  setMinimumWidth(kMinimumWidthPx);
  auto* layout = make_child<QVBoxLayout>(this);
  setLayout(layout);

  auto* label = make_child<QLabel>(this);
  // The message is shown as plain text, so markup in it appears as written instead of being
  // rendered.
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  label->setText(message);
  layout->addWidget(label);

  if (kind == PageDialogKind::prompt) {
    field_ = make_child<QLineEdit>(this);
    field_->setText(default_value);
    // Selected up front so that typing replaces the default value rather than appending to it.
    field_->selectAll();
    layout->addWidget(field_);
  }

  auto* buttons = make_child<QDialogButtonBox>(this);
  QPushButton* ok = buttons->addButton(kOkText, QDialogButtonBox::AcceptRole);
  ok->setDefault(true);
  // Only an alert lacks Cancel; confirm and prompt both get one.
  if (kind != PageDialogKind::alert) buttons->addButton(kCancelText, QDialogButtonBox::RejectRole);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);

  // The prompt's field takes the focus, and Enter in it still accepts through the default OK
  // button.
  if (field_ != nullptr) {
    field_->setFocus();
  } else {
    ok->setFocus();
  }
}

QString PageDialog::value() const {
  return field_ != nullptr ? field_->text() : QString();
}

}  // namespace velmora::platform::linux_qt
