/*
 * Adds a default Accept header to a request's configured headers, without overriding one the
 * configuration already supplies.
 */
#include "updater/request_headers.h"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace velmora::updater {
namespace {

bool equals_ignoring_case(std::string_view left, std::string_view right) {
  // Both ends are passed, so texts of unequal length compare false; the unsigned cast keeps
  // tolower defined for bytes above 127.
  return std::equal(left.begin(), left.end(), right.begin(), right.end(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) ==
           std::tolower(static_cast<unsigned char>(b));
  });
}

}  // namespace

std::vector<HttpHeader> headers_with_accept(std::vector<HttpHeader> headers, std::string accept) {
  const bool has_accept = std::any_of(headers.begin(), headers.end(), [](const HttpHeader& header) {
    return equals_ignoring_case(header.name, "Accept");
  });
  if (!has_accept) headers.push_back({"Accept", std::move(accept)});
  return headers;
}

}  // namespace velmora::updater
