#pragma once

#include <string>
#include <variant>

namespace velmora::room {

// The protocol version we speak: two peer connections, the server offering the subscriber one,
// pings that carry the round trip time.
inline constexpr int kSignalProtocolVersion = 16;

struct JoinQuery {
  bool is_auto_subscribe = false;
  bool is_adaptive_stream = false;
};

// Where the signalling WebSocket goes.
struct JoinUrl {
  bool is_tls = false;
  std::string host;
  std::string port;
  // Path and query of the upgrade request.
  std::string target;
};

// The join address for the room server at `url` ("wss://host[:port][/prefix]", or http and
// https, which mean ws and wss) and the participant's `token`; or why `url` cannot be used.
std::variant<JoinUrl, std::string> make_join_url(const std::string& url, const std::string& token,
                                                 const JoinQuery& query);

}  // namespace velmora::room
