#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace velmora::updater {

struct HttpHeader {
  std::string name;
  std::string value;
};

struct HttpRequest {
  std::string url;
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
// thread, for as long as the server takes (there is no time-out).
class HttpClient {
 public:
  virtual ~HttpClient() = default;
  virtual HttpResult get(const HttpRequest& request) const = 0;
};

// The canonical reason phrase of a status code ("Not Found"), empty for an unknown code.
std::string reason_phrase(long status);

}  // namespace velmora::updater
