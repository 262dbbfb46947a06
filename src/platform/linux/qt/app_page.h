#pragma once

#include <QWebEnginePage>

namespace velmora::platform::linux_qt {

// The page of the program's window. Its alert, confirm and prompt speak the interface's
// language under the program's name instead of the engine's English "Javascript Confirm - <url>",
// and its file chooser opens in the user's own folders. Main thread only.
class AppPage final : public QWebEnginePage {
  Q_OBJECT
 public:
  AppPage(QWebEngineProfile* profile, QString dialog_title);

 protected:
  void javaScriptAlert(const QUrl& origin, const QString& message) override;
  bool javaScriptConfirm(const QUrl& origin, const QString& message) override;
  bool javaScriptPrompt(const QUrl& origin, const QString& message, const QString& default_value,
                        QString* result) override;
  QStringList chooseFiles(FileSelectionMode mode, const QStringList& old_files,
                          const QStringList& accepted_types) override;

 private:
  QWidget* dialog_parent() const;

  QString dialog_title_;
};

}  // namespace velmora::platform::linux_qt
