#include "share/sources/share_sources.h"

#include <unistd.h>

#include "platform/capture_sources.h"
#include "share/sources/desktop_entry_index.h"
#include "share/sources/list_capture_sources.h"

namespace velmora::share {
namespace {

std::vector<CaptureSource> list_for_this_process() {
  const auto backend = platform::open_source_backend();
  const ListingOptions options{static_cast<std::uint32_t>(::getpid()), xdg_application_dirs()};
  return list_capture_sources(*backend, options);
}

}  // namespace

nlohmann::ordered_json share_sources_result() {
  return to_json(list_for_this_process());
}

std::string share_sources_json_text() {
  return to_json_text(list_for_this_process());
}

}  // namespace velmora::share
