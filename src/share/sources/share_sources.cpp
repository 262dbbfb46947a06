/*
 * Lists capture sources, leaves out this process's windows by getpid, looks up application names
 * in the XDG applications folders, and returns the list as JSON.
 */
#include "share/sources/share_sources.h"

#include <unistd.h>

#include "share/sources/desktop_entry_index.h"
#include "share/sources/list_capture_sources.h"

namespace velmora::share {

nlohmann::ordered_json share_sources_result(SourceBackend& backend) {
  const ListingOptions options{static_cast<std::uint32_t>(::getpid()), xdg_application_dirs()};
  return to_json(list_capture_sources(backend, options));
}

}  // namespace velmora::share
