#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace velmora::room::testing {

// A certificate and key for 127.0.0.1, made by openssl in `directory`.
struct TestCertificate {
  std::filesystem::path certificate;
  std::filesystem::path key;
};
TestCertificate make_test_certificate(const std::filesystem::path& directory);

// A TLS front on 127.0.0.1 for a plain server on `plain_port`: it accepts TLS with the given
// certificate and passes the bytes both ways, so the plain test server answers wss clients.
class TlsRelay {
 public:
  TlsRelay(std::uint16_t plain_port, const TestCertificate& certificate);
  ~TlsRelay();
  TlsRelay(const TlsRelay&) = delete;
  TlsRelay& operator=(const TlsRelay&) = delete;

  std::uint16_t port() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace velmora::room::testing
