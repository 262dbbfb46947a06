#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/recording_launcher.h"
#include "support/update_fixtures.h"
#include "updater/curl_http_client.h"
#include "updater/updater_context.h"

namespace velmora::updater::testing {

// Keys and a Debian package made once for the whole test program: minisign and dpkg-deb are
// the slow part of these tests.
struct SharedFixtures {
  TempFolder folder;
  MinisignKey key = make_minisign_key(folder.path(), "release");
  MinisignKey other_key = make_minisign_key(folder.path(), "other");
  std::string deb = make_debian_package(folder.path());
};
const SharedFixtures& shared_fixtures();

// What the update commands did to the process.
struct ProcessRecord {
  int restarts = 0;
};

// A context as the program makes it, with the launcher and the restart recorded.
inline UpdaterContext make_test_context(const std::string& pubkey_base64,
                                        std::shared_ptr<RecordingLauncher> launcher,
                                        std::shared_ptr<ProcessRecord> record,
                                        const std::filesystem::path& temp_folder) {
  UpdaterContext context;
  context.settings.allows_insecure_transport = true;
  context.settings.pubkey_base64 = pubkey_base64;
  context.current_version = "0.6.1";
  context.http = std::make_shared<CurlHttpClient>("velmora-updater/0.6.1");
  context.launcher = std::move(launcher);
  context.temp_folder = temp_folder;
  context.restart_program = [record] { ++record->restarts; };
  return context;
}

}  // namespace velmora::updater::testing
