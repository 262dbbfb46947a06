/*
 * Helpers for tests against a local media service: a check for a loopback-only network, a free
 * port, a polling wait, and the service as a child process. MediaService starts the service from
 * VELMORA_SOURCE_DIR on a free port in its constructor. wait_until_up polls the test API through
 * request. access_token signs HS256 JWTs with the same key and secret passed to the service.
 */
#include "support/media_service.h"

#include <net/if.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cstdlib>
#include <ctime>
#include <nlohmann/json.hpp>
#include <thread>

namespace velmora::testing {
namespace {

namespace beast = boost::beast;
namespace http = boost::beast::http;
using boost::asio::ip::tcp;

std::string base64url(const std::string& bytes) {
  // Room for the padded base64 output plus the NUL that EVP_EncodeBlock writes; 5 input bytes give
  // 8 characters and 9 bytes of room.
  std::string encoded(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                                     reinterpret_cast<const unsigned char*>(bytes.data()),
                                     static_cast<int>(bytes.size()));
  encoded.resize(static_cast<std::size_t>(length));
  while (!encoded.empty() && encoded.back() == '=') encoded.pop_back();
  for (char& c : encoded) c = c == '+' ? '-' : c == '/' ? '_' : c;
  return encoded;
}

}  // namespace

bool is_loopback_only_network() {
  struct if_nameindex* names = if_nameindex();
  if (names == nullptr) return false;
  bool is_only_loopback = true;
  // Any interface other than lo makes the result false; a failing if_nameindex also reports false.
  for (const struct if_nameindex* name = names; name->if_index != 0; ++name)
    if (std::string(name->if_name) != "lo") is_only_loopback = false;
  if_freenameindex(names);
  return is_only_loopback;
}

unsigned short free_loopback_port() {
  boost::asio::io_context io;
  // Binding to port 0 gets a kernel-chosen port; the acceptor closes on return, so another process
  // could take the port before the service binds it.
  tcp::acceptor acceptor(io, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
  return acceptor.local_endpoint().port();
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // One last check after the deadline, so a condition that came true during the final sleep still
  // counts.
  return condition();
}

MediaService::MediaService() : port_(free_loopback_port()) {
  const char* source_dir = std::getenv("VELMORA_SOURCE_DIR");
  // Without the variable no process starts, and wait_until_up reports false.
  if (source_dir == nullptr) return;
  process_.emplace(std::vector<std::string>{
      std::string(source_dir) + "/tools/media-service/run", "--port", std::to_string(port_), "--host",
      "127.0.0.1", "--key", kKey, "--secret", kSecret, "--test-api"});
}

bool MediaService::wait_until_up() {
  if (!process_ || !process_->is_started()) return false;
  // Any 200 answer from /_test/rooms counts as up; connection failures give nullopt and the poll
  // goes on.
  return eventually([&] { return request(http::verb::get, "/_test/rooms").has_value(); },
                    std::chrono::seconds(60));
}

std::optional<std::string> MediaService::request(http::verb verb, const std::string& target,
                                                 const std::string& body) const {
  try {
    boost::asio::io_context io;
    beast::tcp_stream stream(io);
    stream.connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port_));
    http::request<http::string_body> req(verb, target, 11);
    req.set(http::field::host, "127.0.0.1");
    if (!body.empty()) req.set(http::field::content_type, "application/json");
    req.body() = body;
    req.prepare_payload();
    http::write(stream, req);
    beast::flat_buffer buffer;
    http::response<http::string_body> res;
    http::read(stream, buffer, res);
    // Non-200 statuses and any thrown connect, write or read error both become nullopt.
    if (res.result() != http::status::ok) return std::nullopt;
    return res.body();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::string MediaService::access_token(const std::string& room, const std::string& identity,
                                       bool can_publish) {
  // nbf lies 10 s before and exp 600 s after the current Unix time.
  const auto now = static_cast<std::int64_t>(std::time(nullptr));
  const nlohmann::json claims = {
      {"iss", kKey},
      {"sub", identity},
      {"name", identity},
      {"nbf", now - 10},
      {"exp", now + 600},
      {"video",
       {{"roomJoin", true}, {"room", room}, {"canPublish", can_publish}, {"canSubscribe", true}}}};
  const std::string signed_part =
      base64url(R"({"alg":"HS256","typ":"JWT"})") + "." + base64url(claims.dump());
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int mac_length = 0;
  // The MAC covers the base64url header and claims joined by '.', keyed with kSecret; its
  // base64url form becomes the token's third segment.
  HMAC(EVP_sha256(), kSecret, static_cast<int>(std::string(kSecret).size()),
       reinterpret_cast<const unsigned char*>(signed_part.data()), signed_part.size(), mac,
       &mac_length);
  return signed_part + "." + base64url(std::string(reinterpret_cast<char*>(mac), mac_length));
}

}  // namespace velmora::testing
