/*
 * Asks an update endpoint for its manifest and decides whether it offers a newer version for this
 * platform. check_update validates the URL and its scheme, fetches through context.http, and
 * parses the manifest and the running version. It then picks the package for the first matching
 * platform key and stores the update in pending. Every failure becomes a CheckResult with is_ok
 * false; "no update" is a success whose value is null.
 */
#include "updater/check_update.h"

#include <algorithm>

#include "updater/platform_target.h"
#include "updater/request_headers.h"
#include "updater/update_manifest.h"
#include "updater/url_check.h"

namespace velmora::updater {
namespace {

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

std::string list_of_keys(const std::vector<std::string>& keys) {
  std::string text = "[";
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (i > 0) text += ", ";
    text += "\"" + keys[i] + "\"";
  }
  return text + "]";
}

}  // namespace

CheckResult check_update(const std::string& endpoint, PendingUpdate& pending,
                         const UpdaterContext& context) {
  // The absolute-URL check comes first, so a malformed endpoint reports "bad url" rather than the
  // https message.
  if (auto reason = check_absolute_url(endpoint); !reason.empty()) {
    return failed_check("bad url: " + reason);
  }
  // Only the exact scheme "https" passes, unless the settings allow insecure transport.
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
  // 204 is read as "no update", without looking for a body.
  if (status == 204) return succeeded_check(nullptr);
  // Any other status outside 200–299 fails with a fixed message, and the body is ignored.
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
  // An equal or older manifest version gives a null success and leaves pending untouched.
  if (!(manifest.version > std::get<SemVer>(current))) return succeeded_check(nullptr);

  PackageLink package = manifest.package;
  // With a platforms object, the top-level package is replaced by the entry for the first key, in
  // platform_keys order, that the object contains.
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
  update.request_headers = context.request_headers;

  nlohmann::ordered_json info;
  info["version"] = update.version;
  info["notes"] = update.notes ? nlohmann::ordered_json(*update.notes) : nlohmann::ordered_json();
  // pending is written only here, under its own lock, after every check has passed.
  pending.with([&update](std::optional<FoundUpdate>& value) { value = std::move(update); });
  return succeeded_check(std::move(info));
}

}  // namespace velmora::updater
