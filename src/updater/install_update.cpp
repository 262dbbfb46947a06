/*
 * Downloads a pending update's package, checks its minisign signature, writes it to a temporary
 * .deb file and hands it to the installer launcher, turning each failure into a text for the user.
 * install_update runs these steps in that order and stops at the first failure. The InstallingMark
 * guard clears the pending update's is_installing flag on every failed return and leaves it set
 * only on success. installer_failure_text turns an InstallerOutcome into the message shown for an
 * installer that did not succeed.
 */
#include "updater/install_update.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <span>
#include <system_error>

#include "shell/unique_fd.h"
#include "text/utf8_text.h"
#include "updater/minisign.h"
#include "updater/request_headers.h"
#include "updater/update_package.h"

namespace velmora::updater {
namespace {

// The system's own text for an errno value.
std::string system_text(int error) {
  return std::system_category().message(error);
}

// Writes `bytes` to a new file "velmora-update-XXXXXX.deb" in `folder`. Answers the path, or
// sets `error` to the system's text.
std::string write_temporary_package(const std::filesystem::path& folder, std::string_view bytes,
                                    std::string& error) {
  std::string path = (folder / "velmora-update-XXXXXX.deb").string();
  // mkostemps replaces the six X's in place and keeps the last 4 characters, ".deb", as the
  // suffix; O_CLOEXEC keeps the open file out of any process started meanwhile.
  shell::UniqueFd file(::mkostemps(path.data(), 4, O_CLOEXEC));
  if (!file.is_valid()) {
    error = system_text(errno);
    return {};
  }
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t count = ::write(file.get(), bytes.data() + written, bytes.size() - written);
    if (count < 0 && errno == EINTR) continue;
    // On a failed write or close the half-written file is unlinked, so no partial package is left
    // behind.
    if (count < 0) {
      error = system_text(errno);
      ::unlink(path.c_str());
      return {};
    }
    written += static_cast<std::size_t>(count);
  }
  // Close can still report a failure, so its result is checked as well.
  if (file.close() != 0) {
    error = system_text(errno);
    ::unlink(path.c_str());
    return {};
  }
  return path;
}

// The installer's error output as one line: its lines trimmed and joined, blank ones left out,
// cut to a length a notice can show.
std::string installer_message(std::string_view output) {
  // Made valid UTF-8 first, so the lines trimmed, joined and cut below are valid text.
  const std::string valid = text::to_valid_utf8(output);
  std::string joined;
  std::size_t start = 0;
  while (start < valid.size()) {
    std::size_t end = valid.find('\n', start);
    if (end == std::string::npos) end = valid.size();
    const std::string_view line =
        text::trim_unicode_white_space(std::string_view(valid).substr(start, end - start));
    start = end + 1;
    // Example: "dpkg: error\n\n  broken  \n" gives "dpkg: error broken".
    if (line.empty()) continue;
    if (!joined.empty()) joined += ' ';
    joined += line;
  }
  return text::excerpt(joined, kInstallerMessageBytes);
}

std::string with_message(std::string text, std::string_view output) {
  const std::string message = installer_message(output);
  // An empty message leaves the text as it is, with no dangling ": ".
  if (!message.empty()) text += ": " + message;
  return text;
}

// Clears `PendingUpdate::is_installing` when an installation ends without success.
class InstallingMark {
 public:
  explicit InstallingMark(std::atomic<bool>& flag) : flag_(flag) {}
  // Every early return of install_update passes through here and clears the flag; keep() is called
  // only after a successful installer run.
  ~InstallingMark() {
    if (!is_kept_) flag_ = false;
  }
  InstallingMark(const InstallingMark&) = delete;
  InstallingMark& operator=(const InstallingMark&) = delete;
  void keep() { is_kept_ = true; }

 private:
  std::atomic<bool>& flag_;
  bool is_kept_ = false;
};

InstallResult failed_install(std::string error) {
  return {false, std::move(error)};
}

}  // namespace

std::string installer_failure_text(const InstallerOutcome& outcome) {
  switch (outcome.kind) {
    case InstallerOutcome::Kind::not_started:
      return system_text(outcome.value);
    case InstallerOutcome::Kind::killed:
      return with_message("Установщик прерван сигналом " + std::to_string(outcome.value),
                          outcome.error_output);
    case InstallerOutcome::Kind::exited:
      break;
  }
  // 126 gives a plain cancellation with no installer text; 127 adds what pkexec wrote; any other
  // status is shown by number, with the joined error output after it.
  if (outcome.value == kPkexecDismissed) return std::string(kInstallCancelled);
  if (outcome.value == kPkexecNotAuthorised) {
    return with_message(std::string(kInstallNotAuthorised), outcome.error_output);
  }
  return with_message("Установщик завершился с кодом " + std::to_string(outcome.value),
                      outcome.error_output);
}

InstallResult install_update(PendingUpdate& pending, const UpdaterContext& context) {
  // Checked before the update is taken: one found meanwhile stays for a later installation.
  if (pending.is_installing.exchange(true)) return failed_install(std::string(kAlreadyInstalling));
  InstallingMark installing(pending.is_installing);

  // The update is moved out and the slot emptied at once, so it is gone whatever happens next.
  std::optional<FoundUpdate> taken = pending.with([](std::optional<FoundUpdate>& value) {
    auto update = std::move(value);
    value.reset();
    return update;
  });
  if (!taken) return failed_install(std::string(kNoUpdate));
  const FoundUpdate& update = *taken;

  HttpRequest request;
  request.url = update.download_url;
  request.headers = headers_with_accept(update.request_headers, "application/octet-stream");
  request.max_body_bytes = context.max_package_bytes;
  request.limits = context.package_limits;
  HttpResult fetched = context.http->get(request);
  if (!fetched.has_response) return failed_install(fetched.error);
  const long status = fetched.response.status;
  // Any status outside 200..299 fails; 404, for example, becomes "Download request failed with
  // status: 404 Not Found".
  if (status < 200 || status > 299) {
    std::string text = "Download request failed with status: " + std::to_string(status);
    if (const auto reason = reason_phrase(status); !reason.empty()) text += " " + reason;
    return failed_install(std::move(text));
  }

  // Nothing is written or started before the whole package has been verified.
  const std::string& bytes = fetched.response.body;
  // The span views the body in place, so verification must finish before the body is moved into
  // installable_package below.
  const std::span<const std::uint8_t> signed_bytes(
      reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  if (auto error =
          verify_minisign(update.pubkey_base64, update.signature, signed_bytes, update.version);
      !error.empty()) {
    return failed_install(std::move(error));
  }
  InstallablePackage package =
      installable_package(std::move(fetched.response.body), context.max_package_bytes);
  if (!package.error.empty()) return failed_install(std::move(package.error));

  std::string error;
  const std::string path = write_temporary_package(context.temp_folder, package.deb, error);
  if (path.empty()) return failed_install(std::move(error));

  // dpkg replaces the files of a running program safely, so the program waits here, answerable
  // and usable, until the installer is done; it removes the package in every case.
  const InstallerOutcome outcome = context.launcher->run("pkexec", {"dpkg", "-i", path}, path);
  // Only a normal exit with status 0 counts as success; a signal or any other status goes through
  // installer_failure_text.
  if (outcome.kind != InstallerOutcome::Kind::exited || outcome.value != 0) {
    return failed_install(installer_failure_text(outcome));
  }
  // The flag stays set through the restart, so a call arriving meanwhile answers
  // kAlreadyInstalling.
  installing.keep();
  context.restart_program();
  return {true, {}};
}

}  // namespace velmora::updater
