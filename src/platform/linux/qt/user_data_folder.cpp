#include "platform/linux/qt/user_data_folder.h"

#include <QDir>
#include <QStandardPaths>
#include <cstdio>

namespace velmora::platform::linux_qt {

QString user_data_folder(const QString& identifier) {
  const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  const QString folder = QDir(base).filePath(identifier);
  // The program still runs without it, but nothing the page stores survives a restart: say so.
  if (!QDir().mkpath(folder)) {
    std::fprintf(stderr, "cannot create the data folder %s; settings and sign-in will not be kept\n",
                 qPrintable(folder));
  }
  return folder;
}

}  // namespace velmora::platform::linux_qt
