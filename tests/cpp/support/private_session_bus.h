/*
 * Starts a dbus-daemon on a socket in a fresh temporary folder, waits until that socket exists,
 * then points DBUS_SESSION_BUS_ADDRESS at it. The object owns the daemon and the folder. Its
 * destructor restores or clears the variable, then stops the daemon, then deletes the folder, in
 * that order.
 */
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "support/child_process.h"

namespace velmora::testing {

// A session bus of the test's own that starts no services by itself, so a test decides what is
// on it: nothing, or a stand-in portal. While it lives it is the process's session bus
// (DBUS_SESSION_BUS_ADDRESS); the earlier one comes back when it goes.
class PrivateSessionBus {
 public:
  static std::unique_ptr<PrivateSessionBus> start(std::string& error) {
    auto bus = std::make_unique<PrivateSessionBus>();
    char folder_template[] = "/tmp/velmora-bus-XXXXXX";
    if (::mkdtemp(folder_template) == nullptr) {
      error = "no temporary folder";
      return nullptr;
    }
    bus->folder_ = folder_template;
    const auto socket = bus->folder_ / "bus";
    const auto config = bus->folder_ / "bus.conf";
    // The bus listens only on the socket in the private folder and names no service folders, so
    // nothing is activated on demand. The default policy lets every connection own any name and
    // send to any destination.
    std::ofstream(config)
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>session</type><listen>unix:path="
        << socket.string()
        << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
           "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
           "<allow own=\"*\"/></policy></busconfig>\n";
    // With --nofork the daemon stays in the foreground instead of detaching, so the started
    // process is the bus itself.
    bus->daemon_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"dbus-daemon", "--nofork", "--config-file=" + config.string()});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The socket file appears once the daemon listens. It is polled every 10 ms for at most 10 s.
    while (!std::filesystem::exists(socket)) {
      if (std::chrono::steady_clock::now() > deadline) {
        error = "dbus-daemon did not come up";
        // Returning here destroys the bus. Because is_installed_ is still false, the environment
        // is left alone, while the daemon is released and the folder removed.
        return nullptr;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    bus->address_ = "unix:path=" + socket.string();
    // The old address is saved before it is overwritten so the destructor can put it back. When
    // there was none, the destructor unsets the variable instead.
    if (const char* earlier = std::getenv("DBUS_SESSION_BUS_ADDRESS"))
      bus->earlier_address_ = earlier;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus->address_.c_str(), 1);
    bus->is_installed_ = true;
    return bus;
  }

  PrivateSessionBus() = default;
  PrivateSessionBus(const PrivateSessionBus&) = delete;
  PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;
  ~PrivateSessionBus() {
    if (is_installed_ && earlier_address_) {
      ::setenv("DBUS_SESSION_BUS_ADDRESS", earlier_address_->c_str(), 1);
    } else if (is_installed_) {
      ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    // The daemon goes before the folder that holds its socket and configuration.
    daemon_.reset();
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
  }

  const std::string& address() const { return address_; }

 private:
  std::filesystem::path folder_;
  std::unique_ptr<ChildProcess> daemon_;
  std::string address_;
  std::optional<std::string> earlier_address_;
  bool is_installed_ = false;
};

}  // namespace velmora::testing
