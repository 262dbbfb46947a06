/*
 * Screens and normalises URLs for the desktop: is_openable_url admits only the listed scheme
 * prefixes, in any letter case, with no control or space byte, and launchable_url percent-encodes
 * each byte that may not stand where it is.
 */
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
  // Bytes from 0x80 up are not counted, so UTF-8 text passes this check.
  return byte <= 0x20 || byte == 0x7f;
}

bool is_hex_digit(char c) {
  return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

// Unreserved and reserved characters of RFC 3986, brackets apart.
bool may_stand_in_uri(char c) {
  if (std::isalnum(static_cast<unsigned char>(c)) != 0) return true;
  constexpr std::string_view kOthers = "-._~:/?#@!$&'()*+,;=";
  return kOthers.find(c) != std::string_view::npos;
}

}  // namespace

std::string launchable_url(std::string_view url) {
  constexpr std::string_view kHex = "0123456789ABCDEF";
  // The authority runs from "//" after the scheme to the next "/", "?" or "#".
  const auto scheme_end = url.find(':');
  std::size_t authority_end = 0;
  if (scheme_end != std::string_view::npos && url.substr(scheme_end + 1, 2) == "//") {
    authority_end = url.find_first_of("/?#", scheme_end + 3);
    if (authority_end == std::string_view::npos) authority_end = url.size();
  }
  // Only this first "#" after the authority is kept; any later one becomes %23.
  const auto fragment_start = url.find('#', authority_end);
  std::string out;
  out.reserve(url.size());
  for (std::size_t i = 0; i < url.size(); ++i) {
    const char c = url[i];
    // A lone "%" becomes %25: "a%2Gb" gives "a%252Gb".
    const bool kept =
        (c == '%' && i + 2 < url.size() && is_hex_digit(url[i + 1]) && is_hex_digit(url[i + 2])) ||
        ((c == '[' || c == ']') && i < authority_end) ||
        (c == '#' && i == fragment_start) || (c != '#' && c != '%' && may_stand_in_uri(c));
    if (kept) {
      out += c;
    } else {
      // Each byte of a multi-byte character is encoded alone, so "é" (0xC3 0xA9) gives %C3%A9.
      const auto byte = static_cast<unsigned char>(c);
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0f];
    }
  }
  return out;
}

bool is_openable_url(std::string_view url) {
  // The byte check comes first, so a URL with a space is refused whatever its scheme.
  if (std::any_of(url.begin(), url.end(), is_control_or_space)) return false;
  return std::any_of(
      kOpenablePrefixes.begin(), kOpenablePrefixes.end(),
      [url](std::string_view prefix) { return starts_with_ignoring_case(url, prefix); });
}

}  // namespace velmora::opener
