/*
 * Implements the updater's two commands over the shared PendingUpdate state. check_update
 * validates the endpoint, fetches and parses the manifest, compares its version with the running
 * one and picks the package for this platform. It stores a FoundUpdate only at the end, so any
 * failure leaves the previous pending update untouched. install_update takes that update out under
 * the lock, downloads the package, verifies its minisign signature, writes it to a temporary .deb
 * file and hands it to pkexec dpkg before ending the process.
 */
#include "updater/update_commands.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <span>
#include <system_error>

#include "shell/unique_fd.h"
#include "updater/minisign.h"
#include "updater/platform_target.h"
#include "updater/update_manifest.h"
#include "updater/update_package.h"
#include "updater/url_check.h"

namespace velmora::updater {
namespace {

// A failure keeps is_ok false and a null value.
CheckResult failed_check(std::string error) {
  CheckResult result;
  result.error = std::move(error);
  return result;
}

CheckResult succeeded_check(nlohmann::ordered_json value) {
  CheckResult result;
  result.is_ok = true;
  result.value = std::move(value);
  return result;
}

bool equals_ignoring_case(std::string_view left, std::string_view right) {
  return std::equal(left.begin(), left.end(), right.begin(), right.end(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) ==
           std::tolower(static_cast<unsigned char>(b));
  });
}

// The configured headers, with `accept` added unless they already name an Accept header.
std::vector<HttpHeader> headers_with_accept(std::vector<HttpHeader> headers, std::string accept) {
  const bool has_accept = std::any_of(headers.begin(), headers.end(), [](const HttpHeader& header) {
    return equals_ignoring_case(header.name, "Accept");
  });
  if (!has_accept) headers.push_back({"Accept", std::move(accept)});
  return headers;
}

std::string list_of_keys(const std::vector<std::string>& keys) {
  std::string text = "[";
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (i > 0) text += ", ";
    text += "\"" + keys[i] + "\"";
  }
  return text + "]";
}

std::string system_text(int error) {
  return std::system_category().message(error);
}

// Writes `bytes` to a new file "velmora-update-XXXXXX.deb" in `folder`. Answers the path, or
// sets `error` to the system's text.
std::string write_temporary_package(const std::filesystem::path& folder, std::string_view bytes,
                                    std::string& error) {
  std::string path = (folder / "velmora-update-XXXXXX.deb").string();
  // The 4 keeps the ".deb" suffix fixed while mkostemps replaces the six X's and creates the file
  // exclusively; O_CLOEXEC keeps the descriptor out of any child process.
  shell::UniqueFd file(::mkostemps(path.data(), 4, O_CLOEXEC));
  if (!file.is_valid()) {
    error = system_text(errno);
    return {};
  }
  std::size_t written = 0;
  // This loops because write may store fewer bytes than asked for. An interrupted call is retried;
  // any other error removes the partial file.
  while (written < bytes.size()) {
    const ssize_t count = ::write(file.get(), bytes.data() + written, bytes.size() - written);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      error = system_text(errno);
      ::unlink(path.c_str());
      return {};
    }
    written += static_cast<std::size_t>(count);
  }
  // The close is checked because a write error can surface only at close; the file is removed in
  // that case too.
  if (file.close() != 0) {
    error = system_text(errno);
    ::unlink(path.c_str());
    return {};
  }
  return path;
}

}  // namespace

CheckResult check_update(const std::string& endpoint, PendingUpdate& pending,
                         const UpdaterContext& context) {
  if (auto reason = check_absolute_url(endpoint); !reason.empty()) {
    return failed_check("bad url: " + reason);
  }
  // Plain http is accepted only when the settings allow insecure transport.
  if (!context.settings.allows_insecure_transport && url_scheme(endpoint) != "https") {
    return failed_check("The configured updater endpoint must use a secure protocol like `https`.");
  }

  HttpRequest request;
  request.url = fill_url_placeholders(endpoint, context.current_version, context.is_packaged_deb);
  request.headers = headers_with_accept(context.request_headers, "application/json");
  request.max_body_bytes = context.max_manifest_bytes;
  request.limits = context.manifest_limits;
  const HttpResult fetched = context.http->get(request);
  if (!fetched.has_response) return failed_check(fetched.error);
  const long status = fetched.response.status;
  // A 204 status means the server has no update. It counts as a success with a null value, as does
  // a version that is not newer.
  if (status == 204) return succeeded_check(nullptr);
  if (status < 200 || status > 299) {
    return failed_check("Could not fetch a valid release JSON from the remote");
  }

  auto parsed = parse_update_manifest(fetched.response.body);
  if (auto* error = std::get_if<std::string>(&parsed)) return failed_check(*error);
  auto& manifest = std::get<UpdateManifest>(parsed);

  const auto current = parse_semver(context.current_version);
  if (auto* error = std::get_if<std::string>(&current)) {
    return failed_check("invalid current version: " + *error);
  }
  // Only a strictly greater version is offered; an equal or older one leaves `pending` as it was.
  if (!(manifest.version > std::get<SemVer>(current))) return succeeded_check(nullptr);

  PackageLink package = manifest.package;
  // When `platforms` exists, the top-level package is ignored and the first key present wins. A
  // packaged build therefore uses its deb entry when the manifest has one, and the plain entry
  // otherwise.
  if (manifest.platforms) {
    const auto keys = platform_keys(context.is_packaged_deb);
    const auto key = std::find_if(keys.begin(), keys.end(), [&](const std::string& candidate) {
      return manifest.platforms->contains(candidate);
    });
    if (key == keys.end()) {
      return failed_check("None of the fallback platforms `" + list_of_keys(keys) +
                          "` were found in the response `platforms` object");
    }
    package = manifest.platforms->find(*key)->second;
  }

  FoundUpdate update;
  update.version = manifest.version.text();
  update.notes = manifest.notes;
  update.pub_date = manifest.pub_date;
  update.download_url = std::move(package.url);
  update.signature = std::move(package.signature);
  update.pubkey_base64 = context.settings.pubkey_base64;
  update.install_mode = context.settings.install_mode;
  update.request_headers = context.request_headers;

  nlohmann::ordered_json info;
  info["version"] = update.version;
  info["notes"] = update.notes ? nlohmann::ordered_json(*update.notes) : nlohmann::ordered_json();
  // The lock is taken only here, after every step that can fail, and the new update replaces any
  // one found earlier.
  pending.with([&update](std::optional<FoundUpdate>& value) { value = std::move(update); });
  return succeeded_check(std::move(info));
}

std::string install_update(PendingUpdate& pending, const UpdaterContext& context) {
  // Taking and clearing under one lock means two callers cannot both get the same update. The
  // update is spent even when a later step fails, so a new check is needed.
  std::optional<FoundUpdate> taken = pending.with([](std::optional<FoundUpdate>& value) {
    auto update = std::move(value);
    value.reset();
    return update;
  });
  if (!taken) return std::string(kNoUpdate);
  const FoundUpdate& update = *taken;

  HttpRequest request;
  request.url = update.download_url;
  request.headers = headers_with_accept(update.request_headers, "application/octet-stream");
  request.max_body_bytes = context.max_package_bytes;
  request.limits = context.package_limits;
  HttpResult fetched = context.http->get(request);
  if (!fetched.has_response) return fetched.error;
  const long status = fetched.response.status;
  if (status < 200 || status > 299) {
    std::string text = "Download request failed with status: " + std::to_string(status);
    if (const auto reason = reason_phrase(status); !reason.empty()) text += " " + reason;
    return text;
  }

  // Nothing is written or started before the whole package has been verified.
  const std::string& bytes = fetched.response.body;
  const std::span<const std::uint8_t> signed_bytes(
      reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  // The version is passed so that a signature whose trusted comment names another version is
  // refused.
  if (auto error =
          verify_minisign(update.pubkey_base64, update.signature, signed_bytes, update.version);
      !error.empty()) {
    return error;
  }
  // The body is moved only after verification, which read it through the span above.
  InstallablePackage package =
      installable_package(std::move(fetched.response.body), context.max_package_bytes);
  if (!package.error.empty()) return package.error;

  std::string error;
  const std::string path = write_temporary_package(context.temp_folder, package.deb, error);
  if (path.empty()) return error;

  // Clean-up runs before the launch, because a successful launch is followed at once by the exit.
  if (context.cleanup_before_exit) context.cleanup_before_exit();
  if (auto start_error = context.launcher->launch("pkexec", {"dpkg", "-i", path});
      !start_error.empty()) {
    ::unlink(path.c_str());
    return start_error;
  }
  context.exit_process(0);
  return {};
}

}  // namespace velmora::updater
