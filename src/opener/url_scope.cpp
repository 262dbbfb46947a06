#include "opener/url_scope.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace velmora::opener {
namespace {

constexpr std::array<std::string_view, 4> kOpenablePrefixes{"http://", "https://",
                                                            "mailto:", "tel:"};

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) ==
                  std::tolower(static_cast<unsigned char>(b));
         });
}

bool is_control_or_space(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte <= 0x20 || byte == 0x7f;
}

}  // namespace

bool is_openable_url(std::string_view url) {
  if (std::any_of(url.begin(), url.end(), is_control_or_space)) return false;
  return std::any_of(
      kOpenablePrefixes.begin(), kOpenablePrefixes.end(),
      [url](std::string_view prefix) { return starts_with_ignoring_case(url, prefix); });
}

}  // namespace velmora::opener
