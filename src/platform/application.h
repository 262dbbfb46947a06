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
// start of the program hands over and exits). `argc`/`argv` must outlive the application.
BuildOutcome build_application(shell::AppConfig config, AppContext context, int& argc, char** argv);

// Must run before anything else of the platform layer: registers the custom scheme that serves
// the embedded page, which the web engine only accepts before it starts.
void prepare_platform();

}  // namespace velmora::platform
