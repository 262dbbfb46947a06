/*
 * Builds the shared context of the update commands from the application's settings and version,
 * with fixed fallbacks for what the host may lack.
 */
#include "updater/updater_context.h"

#include <cstdlib>
#include <system_error>

#include "updater/curl_http_client.h"
#include "updater/packaged_mark.h"

namespace velmora::updater {

UpdaterContext make_updater_context(const AppContext& app, std::function<void()> restart_program) {
  UpdaterContext context;
  context.settings = app.updater;
  context.current_version = app.app.version;
  context.is_packaged_deb = has_packaged_mark(program_folder());
  context.http = std::make_shared<CurlHttpClient>("velmora-updater/" + app.app.version);
  const char* search_path = std::getenv("PATH");
  context.launcher = std::make_shared<DetachedLauncher>(
      search_path ? search_path : "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin");
  std::error_code error;
  context.temp_folder = std::filesystem::temp_directory_path(error);
  // A failed lookup leaves the path unusable, so the fixed folder takes its place.
  if (error) context.temp_folder = "/tmp";
  context.restart_program = std::move(restart_program);
  return context;
}

}  // namespace velmora::updater
