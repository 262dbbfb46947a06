#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "updater/pending_update.h"
#include "updater/updater_context.h"

namespace velmora::updater {

struct CheckResult {
  bool is_ok = false;
  // On success: `UpdateInfo` ({"version", "notes"} in that order) or null when there is no
  // update.
  nlohmann::ordered_json value;
  std::string error;  // the failure text otherwise
};

// The body of `check_update`: fetches the manifest at `endpoint` and, when it offers a version
// greater than the running one, replaces the content of `pending` with it. Blocks the calling
// thread for the request; `pending` is locked only to store the result.
CheckResult check_update(const std::string& endpoint, PendingUpdate& pending,
                         const UpdaterContext& context);

}  // namespace velmora::updater
