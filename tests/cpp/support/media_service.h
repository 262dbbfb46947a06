#pragma once

#include <boost/beast/http/verb.hpp>
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "support/child_process.h"

namespace velmora::testing {

// Media may only move inside a network namespace that holds loopback alone.
bool is_loopback_only_network();

// A port on 127.0.0.1 that was free a moment ago.
unsigned short free_loopback_port();

// Waits until `condition` holds, checking every 100 ms; whether it held by the deadline.
bool eventually(const std::function<bool()>& condition,
                std::chrono::milliseconds timeout = std::chrono::seconds(20));

// tools/media-service on 127.0.0.1 with its test API, for one key pair; stopped when the object
// goes. Needs VELMORA_SOURCE_DIR.
class MediaService {
 public:
  static constexpr const char* kKey = "room-test-key";
  static constexpr const char* kSecret = "room-test-secret-long-enough-for-hs256";

  MediaService();
  // Whether it answers its test API; waits for it to come up.
  bool wait_until_up();

  unsigned short port() const { return port_; }
  std::string url() const { return "ws://127.0.0.1:" + std::to_string(port_); }
  // One request to the test API: the body of a 200 answer, or nothing.
  std::optional<std::string> request(boost::beast::http::verb verb, const std::string& target,
                                     const std::string& body = {}) const;
  // An access token (JWT, HS256) of the service's key pair for the room.
  static std::string access_token(const std::string& room, const std::string& identity,
                                  bool can_publish = true);

 private:
  unsigned short port_ = 0;
  std::optional<ChildProcess> process_;
};

}  // namespace velmora::testing
