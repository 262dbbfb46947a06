#pragma once

// Boost 1.74's awaitable.hpp uses std::exchange without including <utility>.
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "room/join_url.h"

namespace velmora::room {

// The server answered the upgrade request with something else than a switch to WebSocket.
class UpgradeRefused : public std::runtime_error {
 public:
  UpgradeRefused(int status, const std::string& text) : std::runtime_error(text), status_(status) {}
  int status() const { return status_; }

 private:
  int status_;
};

// One WebSocket to the room server, over TCP or TLS. Every call runs on the thread of the
// io_context it was made with, one read and one write (or close) at a time. Failures throw:
// `UpgradeRefused`, or boost::system::system_error.
class SignalSocket {
 public:
  virtual ~SignalSocket() = default;

  // Resolves the host, connects, shakes hands (TLS) and upgrades to WebSocket.
  virtual boost::asio::awaitable<void> open(const JoinUrl& url) = 0;
  // One whole message into the empty `buffer`; true when it is binary.
  virtual boost::asio::awaitable<bool> read(boost::beast::flat_buffer& buffer) = 0;
  virtual boost::asio::awaitable<void> write(std::string_view bytes) = 0;
  // The closing handshake.
  virtual boost::asio::awaitable<void> close() = 0;
  // Drops the connection at once; every pending operation fails.
  virtual void abort() = 0;
};

// Messages longer than `max_message_bytes` fail the read.
std::unique_ptr<SignalSocket> make_signal_socket(boost::asio::io_context& io, bool is_tls,
                                                 std::size_t max_message_bytes);

}  // namespace velmora::room
