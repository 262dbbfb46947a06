#pragma once

#include <QObject>

namespace velmora::platform::linux_qt {

// Loads Qt's own translations (the file chooser, the standard buttons, the engine's texts) for
// the system's language, so that the parts of Qt the user meets speak it too. The translators
// belong to `owner`. A language without a translation leaves Qt's English.
void install_qt_translations(QObject* owner);

}  // namespace velmora::platform::linux_qt
