#pragma once

#include <poll.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>

#include "support/child_process.h"

namespace velmora::testing {

// A private X server for one test. Xvfb picks a free display number itself and tells it through
// a pipe once it accepts connections.
class XvfbServer {
 public:
  static constexpr int kStartTimeoutMs = 10'000;

  XvfbServer() {
    int fds[2];
    if (::pipe(fds) != 0) return;
    process_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                                 "640x480x24", "-nolisten", "tcp", "-noreset"},
        fds[0]);
    ::close(fds[1]);
    std::string number;
    pollfd wait_fd{fds[0], POLLIN, 0};
    char c = 0;
    while (::poll(&wait_fd, 1, kStartTimeoutMs) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') {
      number += c;
    }
    ::close(fds[0]);
    if (!number.empty()) display_ = ":" + number;
  }

  // Empty when the server did not start.
  const std::string& display() const { return display_; }

 private:
  std::unique_ptr<ChildProcess> process_;
  std::string display_;
};

}  // namespace velmora::testing
