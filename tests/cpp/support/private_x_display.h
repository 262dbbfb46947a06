#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

namespace velmora::testing {

// A private X server (Xvfb, UNIX socket only) and, on request, openbox on it. Both are stopped
// when the object goes. Used by tests and benchmarks that need a real display.
class PrivateXDisplay {
 public:
  struct Options {
    bool with_window_manager = true;
    std::string screen_geometry = "1920x1080x24";
    // Further arguments of Xvfb, such as "-extension" "MIT-SHM" to leave an extension out.
    std::vector<std::string> server_arguments = {};
  };

  // None when Xvfb or openbox cannot be started; `error` then says why.
  static std::unique_ptr<PrivateXDisplay> start(const Options& options, std::string& error);

  PrivateXDisplay(const PrivateXDisplay&) = delete;
  PrivateXDisplay& operator=(const PrivateXDisplay&) = delete;
  ~PrivateXDisplay();

  // The display name, such as ":123".
  const std::string& name() const { return name_; }
  pid_t server_pid() const { return server_pid_; }

 private:
  struct Key {};

 public:
  explicit PrivateXDisplay(Key) {}

 private:
  std::string name_;
  std::string config_dir_;
  pid_t server_pid_ = -1;
  pid_t window_manager_pid_ = -1;
};

}  // namespace velmora::testing
