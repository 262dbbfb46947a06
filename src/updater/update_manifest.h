#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "updater/semver.h"

namespace velmora::updater {

struct PackageLink {
  std::string url;
  std::string signature;
};

// The update manifest the service publishes.
struct UpdateManifest {
  SemVer version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  // Either a package per platform key, or one package for every platform.
  std::optional<std::map<std::string, PackageLink, std::less<>>> platforms;
  PackageLink package;
};

inline constexpr std::string_view kUrlNotSet =
    "the `url` field was not set on the updater response";
inline constexpr std::string_view kSignatureNotSet =
    "the `signature` field was not set on the updater response";

// Reads a manifest body. The version may be under `version` or `name`, with leading "v"s;
// other keys are ignored; `url` and `signature` count only when there is no `platforms`.
// Answers the manifest or the reason the body is not one.
std::variant<UpdateManifest, std::string> parse_update_manifest(std::string_view body);

}  // namespace velmora::updater
