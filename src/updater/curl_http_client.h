#pragma once

#include <string>

#include "updater/http_client.h"

namespace velmora::updater {

// HTTP over libcurl: http and https only, redirects followed, no proxy whatever the
// environment says, TLS certificates checked. One easy handle per request, so concurrent
// requests share nothing.
class CurlHttpClient final : public HttpClient {
 public:
  explicit CurlHttpClient(std::string user_agent);
  HttpResult get(const HttpRequest& request) const override;

 private:
  std::string user_agent_;
};

// libcurl's process-wide set-up, done once on the main thread before any request thread runs.
class CurlGlobal {
 public:
  CurlGlobal();
  ~CurlGlobal();
  CurlGlobal(const CurlGlobal&) = delete;
  CurlGlobal& operator=(const CurlGlobal&) = delete;
};

}  // namespace velmora::updater
