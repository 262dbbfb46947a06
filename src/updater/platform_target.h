#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velmora::updater {

inline constexpr std::string_view kTarget = "linux";
#if defined(__x86_64__)
inline constexpr std::string_view kArch = "x86_64";
#elif defined(__aarch64__)
inline constexpr std::string_view kArch = "aarch64";
#else
#error "unknown processor architecture for update platform keys"
#endif
// The installer kind of a program installed from its Debian package.
inline constexpr std::string_view kDebBundle = "deb";

// Platform keys looked up in a manifest's `platforms`, in order: with the installer kind first
// when the program was installed by one, then the plain target and architecture.
std::vector<std::string> platform_keys(bool is_packaged_deb);

// Replaces "{{current_version}}", "{{target}}", "{{arch}}" and "{{bundle_type}}" in a URL, in
// their literal and their percent-encoded ("%7B%7Barch%7D%7D") forms.
std::string fill_url_placeholders(std::string url, std::string_view current_version,
                                  bool is_packaged_deb);

}  // namespace velmora::updater
