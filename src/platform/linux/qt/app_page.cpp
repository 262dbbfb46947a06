/*
 * Routes the web page's alert, confirm and prompt to PageDialog under a fixed title. Its file
 * choosers go to Qt's file dialogs, which start in a folder and filter derived from the accepted
 * types. Each dialog is modal, parented to the view that shows the page.
 */
#include "platform/linux/qt/app_page.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QWebEngineView>

#include "platform/linux/qt/file_chooser.h"
#include "platform/linux/qt/page_dialog.h"

namespace velmora::platform::linux_qt {

AppPage::AppPage(QWebEngineProfile* profile, QString dialog_title)
    : QWebEnginePage(profile), dialog_title_(std::move(dialog_title)) {}

QWidget* AppPage::dialog_parent() const {
  // Returns the view showing this page. It is null when the page is in no view, and the dialogs
  // then have no parent.
  return QWebEngineView::forPage(this);
}

// The dialogs live on the stack: the window that parents them outlives every nested event loop,
// since it is destroyed only after the main loop has ended.
void AppPage::javaScriptAlert(const QUrl&, const QString& message) {
  PageDialog dialog(PageDialogKind::alert, dialog_title_, message, {}, dialog_parent());
  dialog.exec();
}

bool AppPage::javaScriptConfirm(const QUrl&, const QString& message) {
  PageDialog dialog(PageDialogKind::confirm, dialog_title_, message, {}, dialog_parent());
  // Any way of closing the dialog other than accepting counts as a no.
  return dialog.exec() == QDialog::Accepted;
}

bool AppPage::javaScriptPrompt(const QUrl&, const QString& message, const QString& default_value,
                               QString* result) {
  PageDialog dialog(PageDialogKind::prompt, dialog_title_, message, default_value, dialog_parent());
  // A cancelled prompt returns false and leaves result untouched.
  if (dialog.exec() != QDialog::Accepted) return false;
  if (result != nullptr) *result = dialog.value();
  return true;
}

QStringList AppPage::chooseFiles(FileSelectionMode mode, const QStringList& old_files,
                                 const QStringList& accepted_types) {
  QWidget* parent = dialog_parent();
  const QString folder = file_chooser_folder(accepted_types);
  const QString filter = file_chooser_filter(accepted_types);
  switch (mode) {
    case FileSelectOpen: {
      const QString file = QFileDialog::getOpenFileName(parent, {}, folder, filter);
      // Qt returns an empty string on cancel, which becomes an empty list here.
      return file.isEmpty() ? QStringList() : QStringList{file};
    }
    case FileSelectOpenMultiple:
      return QFileDialog::getOpenFileNames(parent, {}, folder, filter);
    case FileSelectUploadFolder: {
      const QString chosen = QFileDialog::getExistingDirectory(parent, {}, folder);
      return chosen.isEmpty() ? QStringList() : QStringList{chosen};
    }
    case FileSelectSave: {
      // A suggested name without a folder is placed in the start folder.
      QString start = folder;
      if (!old_files.isEmpty() && !old_files.first().isEmpty()) {
        const QString& suggested = old_files.first();
        // With start folder F, "report.pdf" becomes F/report.pdf, while "/tmp/report.pdf" stays as
        // given.
        start = QFileInfo(suggested).isAbsolute() ? suggested : QDir(folder).filePath(suggested);
      }
      const QString file = QFileDialog::getSaveFileName(parent, {}, start, filter);
      return file.isEmpty() ? QStringList() : QStringList{file};
    }
  }
  // This is reached only for a mode not handled above, and chooses no files.
  return {};
}

}  // namespace velmora::platform::linux_qt
