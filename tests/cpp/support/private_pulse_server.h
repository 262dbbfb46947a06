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

// A sound server of the test's own that speaks the PulseAudio protocol, in a private folder: the
// PulseAudio daemon with one null sink at 48000 Hz and nothing else (PulseAudio 16's per-stream
// monitor delivers almost nothing from a 44100 Hz null sink, so the tests keep to the rate desktops
// run at today), or PipeWire with its session manager and PulseAudio server on a private session
// bus, with its own null sink. The test process and every process it starts then talk to it
// (PULSE_SERVER); no user session is touched.
class PrivatePulseServer {
 public:
  enum class Kind { kPulseAudio, kPipeWire };

  // None when the server does not come up; `error` says why.
  static std::unique_ptr<PrivatePulseServer> start(std::string& error, Kind kind = Kind::kPulseAudio) {
    auto server = std::make_unique<PrivatePulseServer>();
    char folder_template[] = "/tmp/velmora-pulse-XXXXXX";
    if (::mkdtemp(folder_template) == nullptr) {
      error = "no temporary folder";
      return nullptr;
    }
    server->folder_ = folder_template;
    const std::string folder = server->folder_.string();
    const std::string socket =
        kind == Kind::kPulseAudio ? folder + "/native" : folder + "/pulse/native";
    ::setenv("HOME", folder.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
    ::setenv("PULSE_SERVER", ("unix:" + socket).c_str(), 1);
    ::unsetenv("DISPLAY");
    // In a session of its own, so that stopping it ends every process it started.
    const std::string command =
        kind == Kind::kPulseAudio
            ? "exec pulseaudio -n --daemonize=no --use-pid-file=no --exit-idle-time=-1 --system=no "
              "--load='module-null-sink sink_name=velmora_test rate=48000' "
              "--load='module-native-protocol-unix auth-anonymous=1 socket=" + socket + "' 2>/dev/null"
            : "exec dbus-run-session -- sh -c 'pipewire & sleep 0.3; wireplumber & exec pipewire-pulse' "
              ">/dev/null 2>&1";
    server->daemon_ = std::make_unique<ChildProcess>(std::vector<std::string>{"setsid", "sh", "-c", command});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Up once it answers with an output to play to (PipeWire's session manager adds its sink a
    // moment after the server answers).
    while (command_output("pactl list short sinks 2>/dev/null | grep -q . && echo up") != "up\n") {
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

  void stop() {
    if (daemon_ && daemon_->pid() > 0) ::kill(-daemon_->pid(), SIGTERM);
    daemon_.reset();
  }
  const std::filesystem::path& folder() const { return folder_; }

 private:
  std::filesystem::path folder_;
  std::unique_ptr<ChildProcess> daemon_;
};

}  // namespace velmora::testing
