#pragma once

#include <string>
#include <string_view>

#include "updater/installer_launcher.h"
#include "updater/pending_update.h"
#include "updater/updater_context.h"

namespace velmora::updater {

inline constexpr std::string_view kNoUpdate = "Нет обновления";
inline constexpr std::string_view kAlreadyInstalling = "Обновление уже устанавливается";
// pkexec's exit statuses: the user dismissed the password prompt (126); the user may not act
// as root, no authentication agent runs, or pkexec failed otherwise (127).
inline constexpr int kPkexecDismissed = 126;
inline constexpr int kPkexecNotAuthorised = 127;
inline constexpr std::string_view kInstallCancelled = "Установка отменена";
inline constexpr std::string_view kInstallNotAuthorised = "Установка не разрешена";
// The installer's own message is repeated up to here.
inline constexpr std::size_t kInstallerMessageBytes = 500;

struct InstallResult {
  // The installer succeeded: the program is restarting in its new version, and the call is
  // never answered.
  bool is_installed = false;
  std::string error;  // the failure text otherwise
};

// The body of `install_update`: takes the pending update out, downloads and verifies its
// package, writes it to a temporary ".deb" file and runs `pkexec dpkg -i <file>` to its end (the
// file is removed afterwards, whatever the outcome). Success restarts the program through
// `context.restart_program`; a failure, a cancelled password prompt included, is answered with
// its text and the program goes on. The update is gone either way. While one call runs, another
// answers `kAlreadyInstalling` and leaves the pending update alone. Blocks the calling thread for
// as long as the download and the installer take.
InstallResult install_update(PendingUpdate& pending, const UpdaterContext& context);

// What the user is told of an installer that did not succeed.
std::string installer_failure_text(const InstallerOutcome& outcome);

}  // namespace velmora::updater
