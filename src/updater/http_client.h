#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace velmora::updater {

struct HttpHeader {
  std::string name;
  std::string value;
};

// How long a request may wait. A server that never answers, or stops sending half-way, ends the
// request with an error instead of holding its thread for ever.
struct HttpTimeLimits {
  std::chrono::milliseconds connect{15'000};
  // No byte received for this long ends the request (whole seconds).
  std::chrono::seconds stall{30};
  // The whole request, from start to the last byte; zero for no limit (a large download may
  // take long while bytes flow).
  std::chrono::milliseconds total{0};
};

struct HttpRequest {
  std::string url;
  HttpTimeLimits limits;
  std::vector<HttpHeader> headers;
  // A body longer than this, or longer than its own Content-Length, fails the request rather
  // than growing without bound.
  std::size_t max_body_bytes = 0;
};

struct HttpResponse {
  long status = 0;
  std::string body;
};

// Either a response (any status) or `error`, the text of a network failure.
struct HttpResult {
  bool has_response = false;
  HttpResponse response;
  std::string error;
};

// Blocking HTTP GET. Safe to call from several threads at once; each call blocks only its own
// thread, at most as long as the request's time limits allow.
class HttpClient {
 public:
  virtual ~HttpClient() = default;
  virtual HttpResult get(const HttpRequest& request) const = 0;
};

// The canonical reason phrase of a status code ("Not Found"), empty for an unknown code.
std::string reason_phrase(long status);

}  // namespace velmora::updater
