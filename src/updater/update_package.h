#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velmora::updater {

inline constexpr std::string_view kInvalidBinaryFormat = "invalid updater binary format";
inline constexpr std::string_view kBinaryNotInArchive =
    "binary for the current target not found in the archive";

// True for a Debian package: an "!<arch>" archive whose first member is "debian-binary".
bool is_debian_package(std::string_view bytes);

struct InstallablePackage {
  std::string deb;  // the Debian package to install, when `error` is empty
  std::string error;
};

// The Debian package a downloaded update holds: the download itself, or the first ".deb"
// entry of a ZIP archive. `max_bytes` bounds what an archive may expand to.
InstallablePackage installable_package(std::string downloaded, std::size_t max_bytes);

}  // namespace velmora::updater
