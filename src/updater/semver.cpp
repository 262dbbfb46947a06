/*
 * Parses version texts into SemVer and orders them. parse_semver splits off build metadata at the
 * first `+`, then the pre-release at the first `-` of what remains, then splits the core on dots.
 * Each part is validated with parse_number or parse_identifiers, stopping at the first error text.
 * Ordering compares the three numbers, then whether a pre-release is present, then identifiers one
 * by one through compare_identifier, and finally build metadata. text() writes a version back in
 * the same shape.
 */
#include "updater/semver.h"

#include <algorithm>
#include <charconv>

namespace velmora::updater {
namespace {

// Empty text is not digits, so an empty identifier never counts as numeric.
bool is_digits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// Empty parts are kept: "1..2" gives "1", "" and "2", and an empty text gives one empty part,
// which the callers then reject.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(separator, start);
    if (end == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

// Numeric identifiers compare by value (ties of leading zeros, possible only in build
// metadata, by length so the order stays total); numeric ones sort before alphanumeric ones,
// which compare in ASCII order.
std::strong_ordering compare_identifier(std::string_view left, std::string_view right) {
  const bool left_numeric = is_digits(left);
  const bool right_numeric = is_digits(right);
  if (left_numeric && right_numeric) {
    // Leading zeros are dropped before comparing, and an all-zero identifier trims to empty. After
    // that a longer number is larger, equal lengths compare as text, and "007" ranks above "7" by
    // its raw length.
    const auto left_trimmed = left.substr(std::min(left.find_first_not_of('0'), left.size()));
    const auto right_trimmed = right.substr(std::min(right.find_first_not_of('0'), right.size()));
    if (left_trimmed.size() != right_trimmed.size()) {
      return left_trimmed.size() <=> right_trimmed.size();
    }
    if (const auto order = left_trimmed.compare(right_trimmed); order != 0) return order <=> 0;
    return left.size() <=> right.size();
  }
  if (left_numeric != right_numeric)
    return left_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
  return left.compare(right) <=> 0;
}

std::strong_ordering compare_identifiers(const std::vector<std::string>& left,
                                         const std::vector<std::string>& right) {
  // When the shared identifiers are equal, the longer list is greater, so alpha.1 ranks above
  // alpha and having no build metadata ranks lowest.
  const std::size_t common = std::min(left.size(), right.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (const auto order = compare_identifier(left[i], right[i]); order != 0) return order;
  }
  return left.size() <=> right.size();
}

std::string parse_number(std::string_view part, std::string_view what, std::uint64_t& out) {
  if (!is_digits(part))
    return "invalid " + std::string(what) + " number `" + std::string(part) + "`";
  // A lone "0" is allowed; "01" is not.
  if (part.size() > 1 && part.front() == '0') {
    return "leading zero in the " + std::string(what) + " number `" + std::string(part) + "`";
  }
  // from_chars fails with result_out_of_range for numbers above the uint64 maximum, and that
  // failure becomes the too-large text.
  const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), out);
  if (error != std::errc{} || end != part.data() + part.size()) {
    return "the " + std::string(what) + " number `" + std::string(part) + "` is too large";
  }
  return {};
}

std::string parse_identifiers(std::string_view text, std::string_view what,
                              bool forbids_leading_zero, std::vector<std::string>& out) {
  for (const auto part : split(text, '.')) {
    if (part.empty()) return "empty identifier in the " + std::string(what);
    if (!std::all_of(part.begin(), part.end(), is_identifier_char)) {
      return "invalid character in the " + std::string(what) + " identifier `" + std::string(part) +
             "`";
    }
    // Only numeric pre-release identifiers reject leading zeros. Build metadata allows "001", and
    // alphanumeric identifiers such as "0a" pass in either case.
    if (forbids_leading_zero && is_digits(part) && part.size() > 1 && part.front() == '0') {
      return "leading zero in the " + std::string(what) + " identifier `" + std::string(part) + "`";
    }
    out.emplace_back(part);
  }
  return {};
}

}  // namespace

std::string_view strip_leading_v(std::string_view text) {
  // Every leading v is removed, so "vv1.2.3" becomes "1.2.3", and a text made only of v's becomes
  // empty.
  return text.substr(std::min(text.find_first_not_of('v'), text.size()));
}

SemVerParse parse_semver(std::string_view text) {
  const std::string_view original = text;
  text = strip_leading_v(text);
  SemVer version;
  std::string_view build;
  std::string_view pre_release;
  // The `+` is located before the `-`, so in "1.0.0-rc.1+build-7" the hyphen inside the build
  // metadata stays with the build part.
  if (const auto plus = text.find('+'); plus != std::string_view::npos) {
    build = text.substr(plus + 1);
    text = text.substr(0, plus);
    if (build.empty()) return "empty build metadata in `" + std::string(original) + "`";
  }
  // Only the first `-` splits, so "1.0.0-rc-1" has the single pre-release identifier "rc-1".
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    pre_release = text.substr(dash + 1);
    text = text.substr(0, dash);
    if (pre_release.empty()) return "empty pre-release in `" + std::string(original) + "`";
  }
  const auto core = split(text, '.');
  if (core.size() != 3) {
    return "`" + std::string(original) + "` is not a version of the form major.minor.patch";
  }
  // Each step runs only while no error has been found, so the first failure is the one returned.
  std::string error = parse_number(core[0], "major", version.major);
  if (error.empty()) error = parse_number(core[1], "minor", version.minor);
  if (error.empty()) error = parse_number(core[2], "patch", version.patch);
  if (error.empty() && !pre_release.empty()) {
    error = parse_identifiers(pre_release, "pre-release", true, version.pre_release);
  }
  if (error.empty() && !build.empty()) {
    error = parse_identifiers(build, "build metadata", false, version.build);
  }
  if (!error.empty()) return error;
  return version;
}

std::string SemVer::text() const {
  std::string out =
      std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  // Identifiers are joined with dots after a leading `-` or `+`, so parsing the result again gives
  // an equal version.
  for (std::size_t i = 0; i < pre_release.size(); ++i) out += (i == 0 ? "-" : ".") + pre_release[i];
  for (std::size_t i = 0; i < build.size(); ++i) out += (i == 0 ? "+" : ".") + build[i];
  return out;
}

std::strong_ordering operator<=>(const SemVer& left, const SemVer& right) {
  if (const auto order = left.major <=> right.major; order != 0) return order;
  if (const auto order = left.minor <=> right.minor; order != 0) return order;
  if (const auto order = left.patch <=> right.patch; order != 0) return order;
  // A version with a pre-release ranks below the same version without one.
  if (left.pre_release.empty() != right.pre_release.empty()) {
    return left.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  if (const auto order = compare_identifiers(left.pre_release, right.pre_release); order != 0) {
    return order;
  }
  return compare_identifiers(left.build, right.build);
}

}  // namespace velmora::updater
