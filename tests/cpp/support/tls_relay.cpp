/*
 * Runs a TLS front for a plain loopback server on a background thread. make_test_certificate runs
 * openssl to make a one-day self-signed certificate for 127.0.0.1. TlsRelay loads that certificate
 * into a server context, listens on a free loopback port and starts accept_all on its io_context.
 * Each accepted socket becomes a Link: relay completes the TLS handshake, connects to the plain
 * server, then runs two pump coroutines that copy bytes in opposite directions. When either pump
 * ends it closes both sockets, so the other one fails and ends too. The destructor stops the
 * io_context and joins the thread.
 */
#include "support/tls_relay.h"

// Boost 1.74's awaitable.hpp uses std::exchange without including <utility>.
#include <utility>

#include <array>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace velmora::room::testing {
namespace asio = boost::asio;
using asio::use_awaitable;
using asio::ip::tcp;

TestCertificate make_test_certificate(const std::filesystem::path& directory) {
  std::filesystem::create_directories(directory);
  TestCertificate made{directory / "server.pem", directory / "server.key"};
  const std::string command =
      "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
      "-addext subjectAltName=IP:127.0.0.1 -keyout '" +
      made.key.string() + "' -out '" + made.certificate.string() + "' 2>/dev/null";
  // A non-zero status covers both an openssl failure and an openssl that cannot be run; its error
  // output is discarded, so only this message remains.
  if (std::system(command.c_str()) != 0)
    throw std::runtime_error("openssl could not make a certificate");
  return made;
}

namespace {

// One relayed connection; both pumps share it.
struct Link {
  // The plain socket takes the TLS stream's executor, so both halves of a link run on the same
  // io_context.
  Link(tcp::socket client, asio::ssl::context& context)
      : tls(std::move(client), context), plain(tls.get_executor()) {}
  asio::ssl::stream<tcp::socket> tls;
  tcp::socket plain;

  void shut() {
    boost::system::error_code ignored;
    tls.lowest_layer().close(ignored);
    plain.close(ignored);
  }
};

template <class From, class To>
asio::awaitable<void> pump(std::shared_ptr<Link> link, From& from, To& to) {
  // The 16 KiB buffer lives in the coroutine frame, one per direction.
  std::array<char, 16384> buffer;
  try {
    for (;;) {
      const std::size_t size = co_await from.async_read_some(asio::buffer(buffer), use_awaitable);
      co_await asio::async_write(to, asio::buffer(buffer.data(), size), use_awaitable);
    }
  } catch (const boost::system::system_error&) {
  }
  // Any read or write error ends the loop, whether end of stream or the abort caused by the other
  // pump closing the sockets. Closing both sockets here ends the opposite direction as well;
  // closing an already closed socket is harmless because its error is ignored.
  link->shut();
}

asio::awaitable<void> relay(std::shared_ptr<Link> link, tcp::endpoint plain_server) {
  try {
    // The handshake comes first, so a client that fails TLS never opens a connection to the plain
    // server.
    co_await link->tls.async_handshake(asio::ssl::stream_base::server, use_awaitable);
    co_await link->plain.async_connect(plain_server, use_awaitable);
  } catch (const boost::system::system_error&) {
    link->shut();
    co_return;
  }
  // The plain-to-TLS direction runs detached with its own copy of the shared_ptr, and the other
  // direction runs in this coroutine, so the Link lives until both pumps have returned.
  asio::co_spawn(link->plain.get_executor(), pump(link, link->plain, link->tls), asio::detached);
  co_await pump(link, link->tls, link->plain);
}

asio::awaitable<void> accept_all(tcp::acceptor& acceptor, asio::ssl::context& context,
                                 tcp::endpoint plain_server) {
  for (;;) {
    tcp::socket client = co_await acceptor.async_accept(use_awaitable);
    asio::co_spawn(acceptor.get_executor(),
                   relay(std::make_shared<Link>(std::move(client), context), plain_server),
                   asio::detached);
  }
}

}  // namespace

struct TlsRelay::State {
  asio::io_context io;
  asio::ssl::context context{asio::ssl::context::tls_server};
  // Port 0 lets the system pick a free port; port() reads the chosen port back from the acceptor.
  tcp::acceptor acceptor{io, {asio::ip::make_address("127.0.0.1"), 0}};
  std::thread thread;
};

TlsRelay::TlsRelay(std::uint16_t plain_port, const TestCertificate& certificate)
    : state_(std::make_unique<State>()) {
  // Loading throws if either file is unreadable, before anything is spawned or the thread starts.
  state_->context.use_certificate_chain_file(certificate.certificate.string());
  state_->context.use_private_key_file(certificate.key.string(), asio::ssl::context::pem);
  asio::co_spawn(state_->io,
                 accept_all(state_->acceptor, state_->context,
                            {asio::ip::make_address("127.0.0.1"), plain_port}),
                 asio::detached);
  // run returns only after stop, because accept_all keeps an accept pending at all times.
  state_->thread = std::thread([this] { state_->io.run(); });
}

TlsRelay::~TlsRelay() {
  // stop abandons the pending coroutines; the join must finish before State and its sockets are
  // destroyed.
  state_->io.stop();
  state_->thread.join();
}

std::uint16_t TlsRelay::port() const {
  return state_->acceptor.local_endpoint().port();
}

}  // namespace velmora::room::testing
