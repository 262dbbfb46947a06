#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velmora::updater {

// A semantic version (major.minor.patch, optional pre-release and build metadata). Ordering is
// the precedence of Semantic Versioning 2.0.0, with one addition: when everything else is
// equal, build metadata decides (identifier by identifier, none being lowest), so that a
// release rebuilt as 1.0.1+2 is offered to a 1.0.1 installation.
struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;
  std::vector<std::string> build;

  std::string text() const;
  friend std::strong_ordering operator<=>(const SemVer& left, const SemVer& right);
  friend bool operator==(const SemVer& left, const SemVer& right) {
    return (left <=> right) == std::strong_ordering::equal;
  }
};

// Either the version or the reason the text is not one.
using SemVerParse = std::variant<SemVer, std::string>;

// Strict parse; leading "v" characters are ignored.
SemVerParse parse_semver(std::string_view text);

// The text without its leading "v" characters.
std::string_view strip_leading_v(std::string_view text);

}  // namespace velmora::updater
