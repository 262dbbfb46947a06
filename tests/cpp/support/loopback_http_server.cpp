/*
 * Runs a throwaway HTTP/1.1 server on 127.0.0.1. The constructor binds a kernel-chosen port and
 * starts an accept thread, which spawns one thread per connection running handle. handle parses
 * one request, records it, picks the canned response registered by serve for the path and sends it
 * according to its Delivery mode. mutex_ guards routes, recorded requests, connection threads and
 * the release flag. The destructor releases silent connections, stops accepting, then joins every
 * thread.
 */
#include "support/loopback_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <stdexcept>

namespace velmora::updater::testing {
namespace {

// Loops because send may write only part of the bytes; MSG_NOSIGNAL makes a peer that already
// closed give a false return instead of SIGPIPE.
bool send_all(int socket, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// Goes through unsigned char so bytes above 127 do not reach tolower as negative values.
std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace

LoopbackHttpServer::LoopbackHttpServer() {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose; getsockname below reads the chosen port back into address.
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (listener_ < 0 ||
      ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 64) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

LoopbackHttpServer::~LoopbackHttpServer() {
  // Order matters: waking silent connections lets their threads finish, and shutting the listener
  // down makes the blocked accept4 fail, so the acceptor sees is_stopping_ and returns before
  // join.
  is_stopping_ = true;
  release_silent_connections();
  ::shutdown(listener_, SHUT_RDWR);
  acceptor_.join();
  ::close(listener_);
  // Threads are swapped out under the lock and joined outside it, because the handlers take mutex_
  // themselves.
  std::vector<std::thread> connections;
  {
    std::lock_guard lock(mutex_);
    connections.swap(connections_);
  }
  for (auto& connection : connections) connection.join();
}

std::string LoopbackHttpServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void LoopbackHttpServer::serve(const std::string& path, CannedResponse response) {
  std::lock_guard lock(mutex_);
  routes_[path] = std::move(response);
}

std::vector<RecordedRequest> LoopbackHttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void LoopbackHttpServer::release_silent_connections() {
  {
    std::lock_guard lock(mutex_);
    is_released_ = true;
  }
  released_.notify_all();
}

void LoopbackHttpServer::accept_loop() {
  while (!is_stopping_) {
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
      // A failed accept after shutdown ends the loop; any other failure is retried.
      if (is_stopping_) return;
      continue;
    }
    std::lock_guard lock(mutex_);
    connections_.emplace_back([this, client] { handle(client); });
  }
}

void LoopbackHttpServer::handle(int client) {
  std::string request;
  char buffer[4096];
  // Reads until the blank line ending the headers; bytes after it are not parsed.
  while (request.find("\r\n\r\n") == std::string::npos) {
    const ssize_t received = ::recv(client, buffer, sizeof buffer, 0);
    if (received <= 0) {
      ::close(client);
      return;
    }
    request.append(buffer, static_cast<std::size_t>(received));
  }

  RecordedRequest recorded;
  std::size_t line_end = request.find("\r\n");
  const std::string request_line = request.substr(0, line_end);
  const std::size_t first_space = request_line.find(' ');
  // For "GET /a?b=1 HTTP/1.1" the method is GET and the target is /a?b=1.
  const std::size_t second_space = request_line.find(' ', first_space + 1);
  recorded.method = request_line.substr(0, first_space);
  recorded.target = request_line.substr(first_space + 1, second_space - first_space - 1);
  while (true) {
    const std::size_t start = line_end + 2;
    line_end = request.find("\r\n", start);
    // An empty line, where line_end equals start, ends the headers.
    if (line_end == start || line_end == std::string::npos) break;
    const std::string line = request.substr(start, line_end - start);
    const std::size_t colon = line.find(':');
    std::string value = line.substr(colon + 1);
    // Leading spaces are stripped; a repeated header name keeps its last value.
    value.erase(0, value.find_first_not_of(' '));
    recorded.headers[lower(line.substr(0, colon))] = value;
  }

  CannedResponse response;
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(recorded);
    // Routes match on the path alone, so /x?y=1 gets the response served for /x.
    const std::string path = recorded.target.substr(0, recorded.target.find('?'));
    const auto route = routes_.find(path);
    if (route != routes_.end()) {
      response = route->second;
    } else {
      response.status = 404;
      response.reason = "Not Found";
      response.body = "not found";
    }
  }

  // Holds the connection open without writing until release_silent_connections sets is_released_.
  if (response.delivery == Delivery::never_answer) {
    std::unique_lock lock(mutex_);
    released_.wait(lock, [this] { return is_released_; });
    ::close(client);
    return;
  }

  std::size_t announced = response.body.size();
  // Content-Length normally counts the body; longer_than_length announces announced_length instead
  // while the whole body is still sent.
  if (response.delivery == Delivery::longer_than_length) announced = response.announced_length;
  std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " + response.reason + "\r\n";
  for (const auto& [name, value] : response.headers) head += name + ": " + value + "\r\n";
  head += "Content-Length: " + std::to_string(announced) + "\r\nConnection: close\r\n\r\n";
  std::string_view body = response.body;
  if (response.delivery == Delivery::close_mid_body || response.delivery == Delivery::stall_mid_body) {
    // Both mid-body modes send the first half after announcing the whole body, e.g. 5 of 11 bytes.
    body = body.substr(0, body.size() / 2);
  }
  if (response.delivery == Delivery::trickle) {
    bool is_sending = send_all(client, head);
    // One byte per 300 ms, stopping when a send fails or the server is being destroyed.
    for (std::size_t i = 0; is_sending && i < body.size() && !is_stopping_; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      is_sending = send_all(client, body.substr(i, 1));
    }
  } else if (send_all(client, head)) {
    send_all(client, body);
  }
  // After the half body it stays silent until released, rather than shutting down its side.
  if (response.delivery == Delivery::stall_mid_body) {
    std::unique_lock lock(mutex_);
    released_.wait(lock, [this] { return is_released_; });
    ::close(client);
    return;
  }
  ::shutdown(client, SHUT_WR);
  // Drain until the client closes, so closing does not reset the connection under it.
  while (::recv(client, buffer, sizeof buffer, 0) > 0) {
  }
  ::close(client);
}

}  // namespace velmora::updater::testing
