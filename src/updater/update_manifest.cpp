/*
 * Turns a manifest body into an UpdateManifest or the first error text. The JSON is parsed, and
 * the version is read from `version`, or from `name` when that is missing. Optional notes and
 * pub_date are checked for type and format. Then either each entry of a `platforms` object or the
 * top-level url and signature are checked as package links.
 */
#include "updater/update_manifest.h"

#include <nlohmann/json.hpp>

#include "updater/rfc3339.h"
#include "updater/url_check.h"

namespace velmora::updater {
namespace {

using nlohmann::json;

// nlohmann prefixes its messages with "[json.exception.parse_error.101] ", which says nothing
// to a reader of the updater card.
std::string parser_text(const std::exception& error) {
  std::string_view text = error.what();
  // A message "[x] text" becomes "text"; a message without a bracketed prefix is kept whole.
  if (text.starts_with('[')) {
    if (const auto end = text.find("] "); end != std::string_view::npos)
      text.remove_prefix(end + 2);
  }
  return std::string(text);
}

// Why `url` cannot be a package address: not an absolute URL, or one that is not fetched over
// http(s) (a file: or ftp: address would be offered and then fail only at installation). Empty
// when it can.
std::string package_url_problem(const std::string& url) {
  if (auto reason = check_absolute_url(url); !reason.empty()) return reason;
  if (const auto scheme = url_scheme(url); scheme != "http" && scheme != "https") {
    return "the package address must begin with http:// or https://";
  }
  return {};
}

const json* field(const json& object, std::string_view key) {
  const auto found = object.find(key);
  // A null value counts as absent, so optional fields may be written as null, and required ones
  // then report as missing.
  if (found == object.end() || found->is_null()) return nullptr;
  return &*found;
}

// A text field that may be absent or null. Sets `error` when it has another type.
std::optional<std::string> optional_text(const json& object, std::string_view key,
                                         std::string_view where, std::string& error) {
  const json* value = field(object, key);
  if (!value) return std::nullopt;
  if (!value->is_string()) {
    error =
        "invalid type for `" + std::string(key) + "`" + std::string(where) + ": expected a string";
    return std::nullopt;
  }
  // On absence or wrong type the result is empty; callers tell the two apart by checking `error`
  // first.
  return value->get<std::string>();
}

}  // namespace

std::variant<UpdateManifest, std::string> parse_update_manifest(std::string_view body) {
  json document;
  try {
    document = json::parse(body);
  } catch (const json::exception& error) {
    return parser_text(error);
  }
  if (!document.is_object()) return std::string("the update manifest is not a JSON object");

  UpdateManifest manifest;
  std::string error;

  const json* version = field(document, "version");
  // `name` is consulted only when `version` is absent or null.
  if (!version) version = field(document, "name");
  if (!version) return std::string("missing field `version`");
  if (!version->is_string()) return std::string("invalid type for `version`: expected a string");
  auto parsed = parse_semver(version->get<std::string>());
  if (auto* reason = std::get_if<std::string>(&parsed))
    return "invalid value for `version`: " + *reason;
  manifest.version = std::get<SemVer>(std::move(parsed));

  manifest.notes = optional_text(document, "notes", "", error);
  if (!error.empty()) return error;
  manifest.pub_date = optional_text(document, "pub_date", "", error);
  if (!error.empty()) return error;
  // Only a pub_date that is present is checked against RFC 3339.
  if (manifest.pub_date) {
    if (auto reason = check_rfc3339(*manifest.pub_date); !reason.empty()) {
      return "invalid value for `pub_date`: " + reason;
    }
  }

  if (const json* platforms = field(document, "platforms")) {
    if (!platforms->is_object())
      return std::string("invalid type for `platforms`: expected an object");
    // emplace marks the manifest as platform-based even when the object is empty; check_update
    // then finds no key and fails.
    auto& links = manifest.platforms.emplace();
    for (const auto& [key, entry] : platforms->items()) {
      const std::string where = " in the platform `" + key + "`";
      if (!entry.is_object()) return "invalid type" + where + ": expected an object";
      auto url = optional_text(entry, "url", where, error);
      // Both fields are read before `error` is tested, so when both have the wrong type, the later
      // message is the one reported.
      auto signature = optional_text(entry, "signature", where, error);
      if (!error.empty()) return error;
      if (!url) return "missing field `url`" + where;
      if (!signature) return "missing field `signature`" + where;
      if (auto reason = package_url_problem(*url); !reason.empty()) {
        return "invalid value for `url`" + where + ": " + reason;
      }
      links.emplace(key, PackageLink{std::move(*url), std::move(*signature)});
    }
    // When platforms is present, the top-level url and signature are never read, and `package`
    // keeps its default.
    return manifest;
  }

  auto url = optional_text(document, "url", "", error);
  auto signature = optional_text(document, "signature", "", error);
  if (!error.empty()) return error;
  // Without platforms, both top-level fields are required.
  if (!url) return std::string(kUrlNotSet);
  if (!signature) return std::string(kSignatureNotSet);
  if (auto reason = package_url_problem(*url); !reason.empty()) {
    return "invalid value for `url`: " + reason;
  }
  manifest.package = PackageLink{std::move(*url), std::move(*signature)};
  return manifest;
}

}  // namespace velmora::updater
