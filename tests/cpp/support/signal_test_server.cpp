/*
 * Implements the test signalling server. A blocking acceptor thread takes each TCP connection,
 * wraps it in a ServerSession and runs the test's script for it on a thread of its own, with a
 * zero-based connection index. Sessions use synchronous HTTP and WebSocket I/O: the script reads
 * the upgrade request, accepts or refuses it, then exchanges protobuf signal messages. The
 * destructor shuts every session down, wakes the acceptor and joins all threads.
 */
#include "support/signal_test_server.h"

#include <sys/socket.h>

#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

namespace velmora::room::testing {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using asio::ip::tcp;

ServerSession::ServerSession(tcp::socket socket) : socket_(std::move(socket)) {
  // Allows messages of up to 64 MiB. Outgoing frames start as binary.
  socket_.read_message_max(64 * 1024 * 1024);
  socket_.binary(true);
}

std::string ServerSession::read_upgrade() {
  // The request is read from the plain TCP layer and kept in upgrade_request_, because accept()
  // later completes the handshake with it.
  http::read(socket_.next_layer(), buffer_, upgrade_request_);
  return std::string(upgrade_request_.target());
}

void ServerSession::accept() {
  socket_.accept(upgrade_request_);
}

void ServerSession::refuse(http::status status, const std::string& body) {
  // The 11 is HTTP version 1.1.
  http::response<http::string_body> response(status, 11);
  response.set(http::field::content_type, "text/plain");
  response.body() = body;
  response.prepare_payload();
  http::write(socket_.next_layer(), response);
  boost::system::error_code ignored;
  // Shutting down both directions lets the client see the end of the response as the end of the
  // connection.
  socket_.next_layer().shutdown(tcp::socket::shutdown_both, ignored);
}

void ServerSession::send(const livekit::SignalResponse& response) {
  send_raw(response.SerializeAsString(), true);
}

void ServerSession::send_raw(const std::string& bytes, bool is_binary) {
  // The text or binary flag is set before each write, so a raw text frame does not change later
  // sends.
  socket_.binary(is_binary);
  boost::system::error_code ignored;
  socket_.write(asio::buffer(bytes), ignored);
}

std::optional<livekit::SignalRequest> ServerSession::read() {
  buffer_.clear();
  boost::system::error_code error;
  socket_.read(buffer_, error);
  if (error) {
    // Only a proper close frame counts as the client closing. A broken connection leaves the flag
    // false.
    was_closed_by_client_ = error == websocket::error::closed;
    return std::nullopt;
  }
  livekit::SignalRequest request;
  // Bytes that do not parse also give nothing, and was_closed_by_client_ then keeps its earlier
  // value.
  if (!request.ParseFromString(beast::buffers_to_string(buffer_.data()))) return std::nullopt;
  return request;
}

std::optional<livekit::SignalRequest> ServerSession::read_until(
    livekit::SignalRequest::MessageCase kind) {
  for (;;) {
    auto request = read();
    // Returns the first request of the given kind, or nothing as soon as a read fails.
    if (!request || request->message_case() == kind) return request;
  }
}

void ServerSession::drop() {
  shut_down();
}

void ServerSession::shut_down() {
  ::shutdown(socket_.next_layer().native_handle(), SHUT_RDWR);
}

SignalTestServer::SignalTestServer(Script script)
    : script_(std::move(script)),
      acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
  // Port 0 asks the system for a free port, and the chosen one is read back here.
  port_ = acceptor_.local_endpoint().port();
  acceptor_thread_ = std::thread([this] { accept_loop(); });
}

SignalTestServer::~SignalTestServer() {
  // This is set before the poke below, so the acceptor returns instead of serving the poke
  // connection.
  is_stopping_ = true;
  {
    const std::lock_guard lock(mutex_);
    for (const auto& session : sessions_) session->shut_down();
  }
  // Wakes the blocking accept.
  boost::system::error_code ignored;
  tcp::socket poke(io_);
  poke.connect(acceptor_.local_endpoint(), ignored);
  acceptor_thread_.join();
  // Joined only after the acceptor thread, so session_threads_ no longer grows.
  for (std::thread& thread : session_threads_) thread.join();
}

std::string SignalTestServer::url() const {
  return "ws://127.0.0.1:" + std::to_string(port_);
}

void SignalTestServer::accept_loop() {
  for (;;) {
    tcp::socket socket(io_);
    boost::system::error_code error;
    acceptor_.accept(socket, error);
    // Checked after accept because the destructor's poke is what wakes this accept.
    if (is_stopping_) return;
    if (error) continue;
    const int index = connection_count_++;
    auto session = std::make_shared<ServerSession>(std::move(socket));
    const std::lock_guard lock(mutex_);
    sessions_.push_back(session);
    // Checked again under the lock because the destructor may already have shut down the listed
    // sessions. Either it sees this session in the list, or this check sees is_stopping_.
    if (is_stopping_) session->shut_down();
    session_threads_.emplace_back([this, index, session] {
      try {
        // Sessions that were shut down make the script's blocking calls fail or throw, which ends
        // the thread.
        script_(*session, index);
      } catch (const std::exception&) {
        // A client that went away mid-script: the test looks at what the client saw.
      }
    });
  }
}

// With the default zeros, the answer carries ping interval and timeout 0.
livekit::SignalResponse join_response(int ping_interval_s, int ping_timeout_s) {
  livekit::SignalResponse response;
  livekit::JoinResponse& join = *response.mutable_join();
  join.mutable_room()->set_name("test-room");
  join.mutable_participant()->set_sid("PA_1");
  join.mutable_participant()->set_identity("alice:screen");
  join.set_server_version("1.9.0");
  livekit::ICEServer& ice = *join.add_ice_servers();
  ice.add_urls("turn:127.0.0.1:3478?transport=udp");
  ice.set_username("user");
  ice.set_credential("secret");
  join.set_ping_interval(ping_interval_s);
  join.set_ping_timeout(ping_timeout_s);
  return response;
}

}  // namespace velmora::room::testing
