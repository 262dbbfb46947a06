#pragma once

#include <functional>
#include <string>

namespace velmora::platform {

// Hands an absolute URL to the desktop (the user's browser, mail or phone program). False when
// the desktop could not start anything for it. Called on the main thread.
using UrlLauncher = std::function<bool(const std::string& url)>;

UrlLauncher make_desktop_url_launcher();

}  // namespace velmora::platform
