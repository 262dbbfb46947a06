#pragma once

#include "opener/url_launcher.h"

namespace velmora::platform {

// The desktop's own launcher.
opener::UrlLauncher make_desktop_url_launcher();

}  // namespace velmora::platform
