#pragma once

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "room/livekit_signal.pb.h"

namespace velmora::room::testing {

// One connection of a client, driven by the test's script on the connection's own thread.
class ServerSession {
 public:
  explicit ServerSession(boost::asio::ip::tcp::socket socket);

  // Reads the upgrade request; its path and query.
  std::string read_upgrade();
  void accept();
  // Answers the upgrade request with an HTTP error instead.
  void refuse(boost::beast::http::status status, const std::string& body);
  void send(const livekit::SignalResponse& response);
  void send_raw(const std::string& bytes, bool is_binary);
  // The client's next message; nothing once the client closed or the connection broke.
  std::optional<livekit::SignalRequest> read();
  // The next request of the given kind, skipping others (pings among them).
  std::optional<livekit::SignalRequest> read_until(livekit::SignalRequest::MessageCase kind);
  // Drops the TCP connection without a closing handshake.
  void drop();
  // True when the client's last act was a WebSocket close frame.
  bool was_closed_by_client() const { return was_closed_by_client_; }
  // Ends blocking reads and writes from another thread; the socket stays open until the session
  // is destroyed, so its number is not reused meanwhile.
  void shut_down();

 private:
  boost::beast::websocket::stream<boost::asio::ip::tcp::socket> socket_;
  boost::beast::flat_buffer buffer_;
  boost::beast::http::request<boost::beast::http::string_body> upgrade_request_;
  bool was_closed_by_client_ = false;
};

// A signalling server on 127.0.0.1 and a port the system picks, speaking the room client's
// protocol; each accepted connection runs `script` on a thread of its own.
class SignalTestServer {
 public:
  using Script = std::function<void(ServerSession& session, int connection_index)>;

  explicit SignalTestServer(Script script);
  ~SignalTestServer();
  SignalTestServer(const SignalTestServer&) = delete;
  SignalTestServer& operator=(const SignalTestServer&) = delete;

  std::string url() const;
  std::uint16_t port() const { return port_; }
  int connection_count() const { return connection_count_.load(); }

 private:
  void accept_loop();

  Script script_;
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
  std::atomic<int> connection_count_{0};
  std::atomic<bool> is_stopping_{false};
  std::mutex mutex_;
  // Shut down at the end, so their scripts return.
  std::vector<std::shared_ptr<ServerSession>> sessions_;
  std::vector<std::thread> session_threads_;
  std::thread acceptor_thread_;
};

// The join answer of a room "test-room" for the participant "alice:screen".
livekit::SignalResponse join_response(int ping_interval_s = 0, int ping_timeout_s = 0);

}  // namespace velmora::room::testing
