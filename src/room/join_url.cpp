/*
 * Turns a room address and access token into the host, port, TLS flag and request target of the
 * signalling connection, or into an error text that names the address. The scheme picks TLS and
 * the default port, the authority gives host and port, and the path, without query, fragment and
 * trailing slashes, gets "/rtc" and the encoded query appended.
 */
#include "room/join_url.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>

namespace velmora::room {
namespace {

// Only unreserved characters stay as they are; every other byte becomes %XX in upper-case hex,
// e.g. '+' (0x2B) becomes "%2B", so an '&' or '=' in the token cannot start a parameter of its
// own.
std::string percent_encoded(std::string_view text) {
  static constexpr std::string_view kHex = "0123456789ABCDEF";
  std::string encoded;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) != 0 || c == '-' || c == '_' || c == '.' || c == '~') {
      encoded += c;
    } else {
      encoded += '%';
      encoded += kHex[byte >> 4];
      encoded += kHex[byte & 0x0F];
    }
  }
  return encoded;
}

// Digits only and at most five of them, so stoi can neither overflow nor throw; an empty port (as
// in "host:"), "0" and values such as "70000" are refused.
bool is_port(std::string_view text) {
  if (text.empty() || text.size() > 5) return false;
  if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  const int port = std::stoi(std::string(text));
  return port > 0 && port <= 65535;
}

}  // namespace

std::variant<JoinUrl, std::string> make_join_url(const std::string& url, const std::string& token,
                                                 const JoinQuery& query) {
  struct Scheme {
    std::string_view prefix;
    bool is_tls;
    std::string_view default_port;
  };
  static constexpr std::array kSchemes = {
      Scheme{"ws://", false, "80"}, Scheme{"wss://", true, "443"}, Scheme{"http://", false, "80"},
      Scheme{"https://", true, "443"}};
  std::string_view rest = url;
  const Scheme* scheme = nullptr;
  for (const Scheme& candidate : kSchemes) {
    if (rest.substr(0, candidate.prefix.size()) == candidate.prefix) scheme = &candidate;
  }
  if (scheme == nullptr)
    return "the room address " + url + " is not a ws, wss, http or https address";
  rest.remove_prefix(scheme->prefix.size());

  const std::size_t path_start = std::min(rest.find_first_of("/?#"), rest.size());
  std::string_view authority = rest.substr(0, path_start);
  std::string_view path = rest.substr(path_start);
  path = path.substr(0, std::min(path.find_first_of("?#"), path.size()));
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  if (authority.find('@') != std::string_view::npos) {
    return "the room address " + url + " carries user information";
  }

  JoinUrl join;
  join.is_tls = scheme->is_tls;
  std::string_view port = scheme->default_port;
  // A bracketed IPv6 host keeps its colons; a port may only follow as ':' right after the bracket,
  // anything else is refused.
  if (!authority.empty() && authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return "the room address " + url + " has no host";
    join.host = authority.substr(1, close - 1);
    if (close + 1 < authority.size()) {
      if (authority[close + 1] != ':') return "the room address " + url + " has no host";
      port = authority.substr(close + 2);
    }
  } else {
    const std::size_t colon = authority.find(':');
    join.host = authority.substr(0, colon);
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
  }
  if (join.host.empty()) return "the room address " + url + " has no host";
  if (!is_port(port)) return "the room address " + url + " has no valid port";
  join.port = port;

  join.target = std::string(path) + "/rtc?access_token=" + percent_encoded(token) +
                "&auto_subscribe=" + (query.is_auto_subscribe ? "1" : "0") +
                "&adaptive_stream=" + (query.is_adaptive_stream ? "1" : "0") +
                "&protocol=" + std::to_string(kSignalProtocolVersion) +
                "&sdk=cpp&version=" + VELMORA_ROOM_CLIENT_VERSION;
  return join;
}

}  // namespace velmora::room
