/*
 * Installs a translator, owned by `owner`, for each of Qt's two catalogues that loads for the
 * system locale.
 */
#include "platform/linux/qt/qt_translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include "platform/linux/qt/qt_ownership.h"

namespace velmora::platform::linux_qt {

void install_qt_translations(QObject* owner) {
  const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
  const QLocale locale = QLocale::system();
  for (const char* catalogue : {"qtbase", "qtwebengine"}) {
    // An unused translator stays with its owner; it costs nothing.
    auto* translator = make_child<QTranslator>(owner);
    // Looks in Qt's translations folder for a file named after the catalogue, then "_", then one
    // of the locale's names.
    if (translator->load(locale, QString::fromLatin1(catalogue), QStringLiteral("_"), folder))
      QCoreApplication::installTranslator(translator);
  }
}

}  // namespace velmora::platform::linux_qt
