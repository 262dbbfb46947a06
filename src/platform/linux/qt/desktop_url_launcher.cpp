// The desktop's URL launcher: QDesktopServices, which on an X11 desktop goes through xdg-open and
// so honours the user's default browser (and $BROWSER where no desktop environment is running).
#include <QDesktopServices>
#include <QUrl>

#include "platform/url_launcher.h"

namespace velmora::platform {

opener::UrlLauncher make_desktop_url_launcher() {
  return [](const std::string& url) {
    const QUrl parsed(QString::fromStdString(url), QUrl::StrictMode);
    return parsed.isValid() && QDesktopServices::openUrl(parsed);
  };
}

}  // namespace velmora::platform
