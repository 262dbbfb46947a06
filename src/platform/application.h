#pragma once

#include <memory>
#include <string>

#include "context/app_context.h"
#include "shell/builder.h"

namespace velmora::platform {

// The desktop application assembled from the builder's record and the context.
class Application {
 public:
  virtual ~Application() = default;
  // Creates the configured window with its web view, calls the setup hook and runs the event
  // loop on the calling thread. Never returns: the process ends from inside it.
  [[noreturn]] virtual void run() = 0;
};

struct BuildOutcome {
  std::unique_ptr<Application> application;  // null on failure
  std::string error;
};

// Starts the plug-ins in registration order; the first of them may end the process (a second
// start of the program hands over and exits). `program_name` is the program's own name as it
// was started; no command-line option reaches the window system's toolkit.
BuildOutcome build_application(shell::AppConfig config, AppContext context,
                               std::string program_name);

// Must run before anything else of the platform layer, before any thread starts: registers the
// custom scheme that serves the embedded page, which the web engine only accepts before it
// starts, and takes what an instance that restarted in this one's place handed on.
void prepare_platform();

}  // namespace velmora::platform
