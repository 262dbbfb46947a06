#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "shell/locked.h"
#include "updater/http_client.h"

namespace velmora::updater {

// The update found by the last successful check, with everything installing it needs, so a
// later install does not depend on a manifest fetched again.
struct FoundUpdate {
  std::string version;                  // the offered version, without leading "v"
  std::optional<std::string> notes;     // the manifest's release notes
  std::optional<std::string> pub_date;  // RFC 3339, as the manifest wrote it
  std::string download_url;             // of the package chosen for this platform
  std::string signature;                // Base64 of its minisign signature file
  // The updater settings the update was found with.
  std::string pubkey_base64;
  std::vector<HttpHeader> request_headers;
};

// Shared state: registered empty at start, filled by `check_update`, taken by `install_update`.
// The lock is held only to replace or take the value, never across a request.
class PendingUpdate : public shell::Locked<std::optional<FoundUpdate>> {
 public:
  // Set while `install_update` downloads and runs an installer, so that a second call cannot run
  // another one beside it; left set once an installation has succeeded, as the program is then
  // ending.
  std::atomic<bool> is_installing{false};
};

}  // namespace velmora::updater
