#pragma once

#include <chrono>
#include <string>
#include <thread>

#include "support/private_pulse_server.h"

namespace velmora::testing {

// Waits until `name` is owned on the session bus; whether it came.
inline bool wait_for_bus_name(const std::string& name,
                              std::chrono::seconds timeout = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (command_output("busctl --user status " + name + " >/dev/null 2>&1 && echo up") != "up\n") {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// The folder of the test's own scripts (tests/wayland), from the source folder ctest names.
inline std::string wayland_test_folder() {
  const char* source = std::getenv("VELMORA_SOURCE_DIR");
  return std::string(source != nullptr ? source : ".") + "/tests/wayland";
}

}  // namespace velmora::testing
