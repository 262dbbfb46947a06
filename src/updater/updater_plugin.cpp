#include "updater/updater_plugin.h"

#include "updater/curl_http_client.h"

namespace velmora::updater {
namespace {

class UpdaterPlugin final : public shell::Plugin {
 public:
  explicit UpdaterPlugin(std::shared_ptr<UpdaterContextState> context)
      : context_(std::move(context)) {}

  std::string_view name() const override { return "updater"; }

  // Main thread, while the application is built.
  std::optional<std::string> start(shell::PluginHost& host) override {
    // For the life of the process, not of the plug-in: an update request still running on its
    // own thread when the program quits must not find libcurl torn down under it.
    static const CurlGlobal curl;
    shell::AppHandle& app = host.app();
    // The restart leaves through the main thread's event loop, as a quit from the tray does.
    context_->set(make_updater_context(
        app.context(), [&app] { app.run_on_main_thread([&app] { app.restart(); }); }));
    return std::nullopt;
  }

 private:
  std::shared_ptr<UpdaterContextState> context_;
};

}  // namespace

std::unique_ptr<shell::Plugin> make_updater_plugin(std::shared_ptr<UpdaterContextState> context) {
  return std::make_unique<UpdaterPlugin>(std::move(context));
}

}  // namespace velmora::updater
