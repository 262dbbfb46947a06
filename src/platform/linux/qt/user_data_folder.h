#pragma once

#include <QString>

namespace velmora::platform::linux_qt {

// The program's folder under the user's data home ($XDG_DATA_HOME, else ~/.local/share),
// named after the application identifier. Created when missing.
QString user_data_folder(const QString& identifier);

}  // namespace velmora::platform::linux_qt
