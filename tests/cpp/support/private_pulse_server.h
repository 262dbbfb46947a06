#pragma once

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "support/child_process.h"

namespace velmora::testing {

// The output of a shell command, or empty when it cannot run.
inline std::string command_output(const std::string& command) {
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
  ::pclose(pipe);
  return output;
}

// A PulseAudio daemon of the test's own, in a private folder, with one null sink at 48000 Hz and
// nothing else (PulseAudio 16's per-stream monitor delivers almost nothing from a 44100 Hz null
// sink, so the tests keep to the rate desktops run at today). The test process
// and every process it starts then talk to it (PULSE_SERVER); no user session is touched.
class PrivatePulseServer {
 public:
  // None when the daemon does not come up; `error` says why.
  static std::unique_ptr<PrivatePulseServer> start(std::string& error) {
    auto server = std::make_unique<PrivatePulseServer>();
    char folder_template[] = "/tmp/velmora-pulse-XXXXXX";
    if (::mkdtemp(folder_template) == nullptr) {
      error = "no temporary folder";
      return nullptr;
    }
    server->folder_ = folder_template;
    const std::string socket = server->folder_.string() + "/native";
    ::setenv("HOME", server->folder_.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", server->folder_.c_str(), 1);
    ::setenv("PULSE_SERVER", ("unix:" + socket).c_str(), 1);
    ::unsetenv("DISPLAY");
    server->daemon_ = std::make_unique<ChildProcess>(std::vector<std::string>{
        "sh", "-c",
        "exec pulseaudio -n --daemonize=no --use-pid-file=no --exit-idle-time=-1 --system=no "
        "--load='module-null-sink sink_name=velmora_test rate=48000' "
        "--load='module-native-protocol-unix auth-anonymous=1 socket=" + socket + "' 2>/dev/null"});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (command_output("pactl info >/dev/null 2>&1 && echo up") != "up\n") {
      if (std::chrono::steady_clock::now() > deadline) {
        error = "pulseaudio did not come up";
        return nullptr;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return server;
  }

  PrivatePulseServer() = default;
  PrivatePulseServer(const PrivatePulseServer&) = delete;
  PrivatePulseServer& operator=(const PrivatePulseServer&) = delete;
  ~PrivatePulseServer() {
    stop();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  void stop() { daemon_.reset(); }
  const std::filesystem::path& folder() const { return folder_; }

 private:
  std::filesystem::path folder_;
  std::unique_ptr<ChildProcess> daemon_;
};

}  // namespace velmora::testing
