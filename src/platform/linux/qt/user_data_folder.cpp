#include "platform/linux/qt/user_data_folder.h"

#include <QDir>
#include <QStandardPaths>

namespace velmora::platform::linux_qt {

QString user_data_folder(const QString& identifier) {
  const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  const QString folder = QDir(base).filePath(identifier);
  QDir().mkpath(folder);
  return folder;
}

}  // namespace velmora::platform::linux_qt
