#pragma once

#include <functional>
#include <string>

namespace velmora::opener {

// The URL opener's port to the desktop, implemented under platform/linux/: hands an absolute URL
// to the desktop (the user's browser, mail or phone program). False when the desktop could not
// start anything for it. Called on the main thread.
using UrlLauncher = std::function<bool(const std::string& url)>;

}  // namespace velmora::opener
