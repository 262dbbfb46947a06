#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "context/app_context.h"
#include "updater/http_client.h"
#include "updater/installer_launcher.h"

namespace velmora::updater {

// A manifest is a few hundred bytes; anything near this limit is not one.
inline constexpr std::size_t kMaxManifestBytes = std::size_t{1} << 20;
// The whole package is held in memory between download, verification and writing.
inline constexpr std::size_t kMaxPackageBytes = std::size_t{512} << 20;

// A manifest is small: it comes whole within a minute or not at all.
inline constexpr HttpTimeLimits kManifestLimits{std::chrono::seconds(15), std::chrono::seconds(30),
                                                std::chrono::seconds(60)};
// A package may take long on a slow line, as long as bytes keep coming.
inline constexpr HttpTimeLimits kPackageLimits{std::chrono::seconds(15), std::chrono::seconds(30),
                                               std::chrono::milliseconds(0)};

// What the update commands work with. Read-only while commands run, so several commands may
// share one context across worker threads.
struct UpdaterContext {
  UpdaterSettings settings;
  std::string current_version;   // the running program's version
  bool is_packaged_deb = false;  // installed from the Debian package (see packaged_mark.h)
  std::vector<HttpHeader> request_headers;  // extra headers of every request; none configured
  std::size_t max_manifest_bytes = kMaxManifestBytes;
  std::size_t max_package_bytes = kMaxPackageBytes;
  HttpTimeLimits manifest_limits = kManifestLimits;
  HttpTimeLimits package_limits = kPackageLimits;
  std::shared_ptr<const HttpClient> http;
  std::shared_ptr<const InstallerLauncher> launcher;
  std::filesystem::path temp_folder;  // where the package is written before installing
  // Called on the thread of `install_update` once the installer has succeeded: ends this program
  // the way quitting does (the page and its profile released on the main thread, so the page's
  // storage reaches disk) and starts the installed version in its place. Returns at once.
  std::function<void()> restart_program;
};

// The program's context: settings and version from the application context, libcurl, the
// detached launcher on PATH, the system's temporary folder and the packaged mark beside the
// executable.
UpdaterContext make_updater_context(const AppContext& app, std::function<void()> restart_program);

}  // namespace velmora::updater
