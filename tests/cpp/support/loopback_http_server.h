#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velmora::updater::testing {

// How the server sends an answer.
enum class Delivery {
  complete,            // status, headers with Content-Length, whole body
  close_mid_body,      // announces the whole body, sends half of it and closes
  longer_than_length,  // announces `announced_length` bytes but keeps sending the whole body
  never_answer,        // reads the request and keeps the connection open, silent
  trickle,             // status and headers at once, then one byte of the body every 300 ms
  stall_mid_body,      // announces the whole body, sends half of it and falls silent
};

struct CannedResponse {
  CannedResponse() = default;
  explicit CannedResponse(int status_code, std::string body_bytes = {})
      : status(status_code), body(std::move(body_bytes)) {}

  int status = 200;
  std::string reason = "Reason";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  Delivery delivery = Delivery::complete;
  std::size_t announced_length = 0;  // for longer_than_length
};

struct RecordedRequest {
  std::string method;
  std::string target;                          // path and query as sent
  std::map<std::string, std::string> headers;  // names in lower case
};

// An HTTP/1.1 server on 127.0.0.1 and a port the system picks. One thread per connection;
// each connection answers one request and closes. Paths without a response answer 404.
class LoopbackHttpServer {
 public:
  LoopbackHttpServer();
  ~LoopbackHttpServer();
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  std::uint16_t port() const { return port_; }
  std::string url(const std::string& path) const;
  void serve(const std::string& path, CannedResponse response);
  std::vector<RecordedRequest> requests() const;
  // Closes the silent connections (never_answer, stall_mid_body), so requests waiting on them end.
  void release_silent_connections();

 private:
  void accept_loop();
  void handle(int client);

  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> is_stopping_{false};
  mutable std::mutex mutex_;
  std::condition_variable released_;
  bool is_released_ = false;
  std::map<std::string, CannedResponse> routes_;
  std::vector<RecordedRequest> requests_;
  std::vector<std::thread> connections_;
  std::thread acceptor_;
};

}  // namespace velmora::updater::testing
