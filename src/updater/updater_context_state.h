#pragma once

#include <memory>
#include <utility>

#include "updater/updater_context.h"

namespace velmora::updater {

// Shared state: the context of the update commands. The updater plug-in fills it once on the main
// thread while the application is built, before any command can run; afterwards it is only read,
// from any thread, so it needs no lock.
class UpdaterContextState {
 public:
  void set(UpdaterContext context) {
    context_ = std::make_shared<const UpdaterContext>(std::move(context));
  }
  // Null until the plug-in has started.
  std::shared_ptr<const UpdaterContext> get() const { return context_; }

 private:
  std::shared_ptr<const UpdaterContext> context_;
};

}  // namespace velmora::updater
