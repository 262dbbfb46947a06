#pragma once

#include <memory>

#include "opener/url_launcher.h"
#include "shell/plugin.h"

namespace velmora::opener {

// The URL-opener plug-in: the page's link-click script (link_click_script.h) and the page
// operation
//   "opener:open_url" {url: "<absolute URL>"}  answers null once the desktop took the URL, which
//   it is handed as `launchable_url` (url_scope.h) makes it;
//   rejects a URL outside http://, https://, mailto: and tel: (a "file:" URL, for one) without
//   starting anything, and a URL the desktop could not open.
// `launcher` is called on the main thread; tests pass one that records.
std::unique_ptr<shell::Plugin> make_url_opener_plugin(UrlLauncher launcher);

}  // namespace velmora::opener
