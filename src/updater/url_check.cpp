/*
 * Wraps libcurl's URL parser: each call parses the text into a fresh handle, and the deleters
 * below free that handle on every return.
 */
#include "updater/url_check.h"

#include <curl/curl.h>

#include <memory>

namespace velmora::updater {
namespace {

struct CurlUrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlTextDeleter {
  void operator()(char* text) const { curl_free(text); }
};

}  // namespace

std::string check_absolute_url(std::string_view text) {
  const std::unique_ptr<CURLU, CurlUrlDeleter> url(curl_url());
  if (!url) return "out of memory";
  // The copy supplies the NUL-terminated string curl needs. With no flags, curl refuses a text
  // without a scheme instead of guessing one.
  const CURLUcode code = curl_url_set(url.get(), CURLUPART_URL, std::string(text).c_str(), 0);
  if (code != CURLUE_OK) return curl_url_strerror(code);
  return {};
}

std::string url_scheme(std::string_view text) {
  const std::unique_ptr<CURLU, CurlUrlDeleter> url(curl_url());
  if (!url) return {};
  if (curl_url_set(url.get(), CURLUPART_URL, std::string(text).c_str(), 0) != CURLUE_OK) return {};
  char* scheme = nullptr;
  if (curl_url_get(url.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) return {};
  const std::unique_ptr<char, CurlTextDeleter> owned(scheme);
  // The returned string is built from curl's text before `owned` frees it.
  return owned.get();
}

}  // namespace velmora::updater
