/*
 * Opens and runs one client WebSocket over plain TCP or TLS with Beast, behind the SignalSocket
 * interface. BasicSignalSocket, a template on the layer under the WebSocket, does the work. open
 * resolves the host, connects within kConnectTimeout, and for TLS sets SNI and the host name check
 * and shakes hands. It then upgrades, turning a declined upgrade into UpgradeRefused with the
 * status and a shortened body. TlsSignalSocket only adds the SSL context, which must be built
 * before the stream and outlive it. make_signal_socket picks one of the two by is_tls.
 */
#include "room/signal_socket.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <chrono>
#include <type_traits>

namespace velmora::room {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using asio::use_awaitable;

constexpr auto kConnectTimeout = std::chrono::seconds(10);

// The body of a refusal as one short line: servers answer a bad token with a sentence.
std::string one_line(std::string text) {
  // Example: "bad token\n" becomes "bad token ", and the loop below trims it to "bad token".
  std::replace_if(
      text.begin(), text.end(), [](char c) { return c == '\n' || c == '\r' || c == '\t'; }, ' ');
  while (!text.empty() && text.back() == ' ') text.pop_back();
  constexpr std::size_t kMaxLength = 300;
  // Over 300 bytes, the first 300 are kept and an ellipsis added.
  if (text.size() > kMaxLength) text = text.substr(0, kMaxLength) + "…";
  return text;
}

template <class NextLayer>
class BasicSignalSocket final : public SignalSocket {
  // Only two layers are used, so any layer other than the plain tcp_stream is the TLS one.
  static constexpr bool kIsTls = !std::is_same_v<NextLayer, beast::tcp_stream>;

 public:
  template <class... Args>
  BasicSignalSocket(std::size_t max_message_bytes, Args&&... args)
      : socket_(std::forward<Args>(args)...) {
    // A longer message fails the read with message_too_big, which the owner reports with the
    // limit.
    socket_.read_message_max(max_message_bytes);
    // Every write goes out as a binary frame.
    socket_.binary(true);
    // The owner's deadlines bound the handshakes and its pings watch for a dead server; a timer
    // of the stream's own would keep the owner's thread waiting after the socket is dropped.
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = websocket::stream_base::none();
    timeouts.idle_timeout = websocket::stream_base::none();
    timeouts.keep_alive_pings = false;
    socket_.set_option(timeouts);
  }

  asio::awaitable<void> open(const JoinUrl& url) override {
    asio::ip::tcp::resolver resolver(socket_.get_executor());
    const auto endpoints = co_await resolver.async_resolve(url.host, url.port, use_awaitable);
    beast::tcp_stream& tcp = beast::get_lowest_layer(socket_);
    // The stream's timer bounds the connect and the TLS handshake that runs through it; the
    // resolve is not covered.
    tcp.expires_after(kConnectTimeout);
    co_await tcp.async_connect(endpoints, use_awaitable);
    if constexpr (kIsTls) {
      auto& tls = socket_.next_layer();
      // The server's name for its certificate choice (SNI) and for the check of that certificate.
      if (SSL_set_tlsext_host_name(tls.native_handle(), url.host.c_str()) != 1) {
        // The OpenSSL error queue's code, reported in the SSL category.
        throw boost::system::system_error(boost::system::error_code(
            static_cast<int>(::ERR_get_error()), asio::error::get_ssl_category()));
      }
      // Without this check, any certificate the trusted authorities signed would pass, whatever
      // its name.
      tls.set_verify_callback(asio::ssl::host_name_verification(url.host));
      co_await tls.async_handshake(asio::ssl::stream_base::client, use_awaitable);
    }
    // The WebSocket layer keeps its own time-outs from here on.
    tcp.expires_never();
    websocket::response_type response;
    boost::system::error_code error;
    // The Host header omits the default port: host h on 443 over TLS gives "h", on 8443 it gives
    // "h:8443".
    const std::string host =
        url.port == (kIsTls ? "443" : "80") ? url.host : url.host + ":" + url.port;
    // redirect_error keeps a declined upgrade from throwing, so the response's status and body can
    // be read below.
    co_await socket_.async_handshake(response, host, url.target,
                                     asio::redirect_error(use_awaitable, error));
    if (error == websocket::error::upgrade_declined) {
      std::string text =
          "the server refused the connection: HTTP " + std::to_string(response.result_int());
      if (!response.reason().empty()) text += " " + std::string(response.reason());
      if (const std::string body = one_line(response.body()); !body.empty()) text += ": " + body;
      throw UpgradeRefused(static_cast<int>(response.result_int()), text);
    }
    if (error) throw boost::system::system_error(error);
  }

  asio::awaitable<bool> read(beast::flat_buffer& buffer) override {
    co_await socket_.async_read(buffer, use_awaitable);
    // Tells whether the message just read came in binary or text frames.
    co_return socket_.got_binary();
  }

  asio::awaitable<void> write(std::string_view bytes) override {
    co_await socket_.async_write(asio::buffer(bytes.data(), bytes.size()), use_awaitable);
  }

  asio::awaitable<void> close() override {
    co_await socket_.async_close(websocket::close_code::normal, use_awaitable);
  }

  // Shuts down and closes the TCP socket; errors are ignored, since it may already be closed.
  // Pending operations then fail.
  void abort() override {
    boost::system::error_code ignored;
    beast::get_lowest_layer(socket_).socket().shutdown(asio::ip::tcp::socket::shutdown_both,
                                                       ignored);
    beast::get_lowest_layer(socket_).close();
  }

 private:
  websocket::stream<NextLayer> socket_;
};

// Certificates are checked against the system's trusted authorities.
asio::ssl::context make_tls_context() {
  asio::ssl::context context(asio::ssl::context::tls_client);
  // Uses the system's default certificate store, and verify_peer makes a failed check fail the
  // handshake.
  context.set_default_verify_paths();
  context.set_verify_mode(asio::ssl::verify_peer);
  return context;
}

class TlsSignalSocket final : public SignalSocket {
 public:
  // context_ is declared before socket_, so it is built first and destroyed last.
  TlsSignalSocket(asio::io_context& io, std::size_t max_message_bytes)
      : context_(make_tls_context()), socket_(max_message_bytes, io, context_) {}

  // Forwards the inner awaitable; socket_ lives as long as this object.
  asio::awaitable<void> open(const JoinUrl& url) override { return socket_.open(url); }
  asio::awaitable<bool> read(beast::flat_buffer& buffer) override { return socket_.read(buffer); }
  asio::awaitable<void> write(std::string_view bytes) override { return socket_.write(bytes); }
  asio::awaitable<void> close() override { return socket_.close(); }
  void abort() override { socket_.abort(); }

 private:
  // Outlives the stream that uses it.
  asio::ssl::context context_;
  BasicSignalSocket<beast::ssl_stream<beast::tcp_stream>> socket_;
};

}  // namespace

std::unique_ptr<SignalSocket> make_signal_socket(asio::io_context& io, bool is_tls,
                                                 std::size_t max_message_bytes) {
  if (is_tls) return std::make_unique<TlsSignalSocket>(io, max_message_bytes);
  return std::make_unique<BasicSignalSocket<beast::tcp_stream>>(max_message_bytes, io);
}

}  // namespace velmora::room
