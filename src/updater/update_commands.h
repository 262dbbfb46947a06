#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "updater/pending_update.h"
#include "updater/updater_context.h"

namespace velmora::updater {

inline constexpr std::string_view kNoUpdate = "Нет обновления";

struct CheckResult {
  bool is_ok = false;
  // On success: `UpdateInfo` ({"version", "notes"} in that order) or null when there is no
  // update.
  nlohmann::ordered_json value;
  std::string error;  // the failure text otherwise
};

// The body of `check_update`: fetches the manifest at `endpoint` and, when it offers a version
// greater than the running one, replaces the content of `pending` with it. Blocks the calling
// worker thread for the request; `pending` is locked only to store the result.
CheckResult check_update(const std::string& endpoint, PendingUpdate& pending,
                         const UpdaterContext& context);

// The body of `install_update`: takes the pending update out, downloads and verifies its
// package, writes it to a temporary ".deb" file, runs the exit clean-up, starts
// `pkexec dpkg -i <file>` and ends the process with exit code 0. Answers the failure text
// otherwise; the update is gone either way. Returns an empty text only when
// `context.exit_process` returns, which the program's never does.
std::string install_update(PendingUpdate& pending, const UpdaterContext& context);

}  // namespace velmora::updater
