#pragma once

#include <filesystem>
#include <string_view>

namespace velmora::updater {

// The Debian package installs this empty file beside the program (/usr/lib/velmora). Its
// presence marks a program installed from the package, which then asks for packages made for
// Debian first; a program run from a build folder has no mark.
inline constexpr std::string_view kPackagedMarkName = "packaged-deb";

// The folder of the running executable, symbolic links resolved; empty when unknown.
std::filesystem::path program_folder();

bool has_packaged_mark(const std::filesystem::path& folder);

}  // namespace velmora::updater
