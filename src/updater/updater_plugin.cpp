#include "updater/updater_plugin.h"

#include <optional>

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
    curl_.emplace();
    context_->set(make_updater_context(host.app().context()));
    return std::nullopt;
  }

 private:
  std::shared_ptr<UpdaterContextState> context_;
  std::optional<CurlGlobal> curl_;
};

}  // namespace

std::unique_ptr<shell::Plugin> make_updater_plugin(std::shared_ptr<UpdaterContextState> context) {
  return std::make_unique<UpdaterPlugin>(std::move(context));
}

}  // namespace velmora::updater
