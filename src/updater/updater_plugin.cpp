#include "updater/updater_plugin.h"

#include <optional>

#include "updater/curl_http_client.h"

namespace velmora::updater {
namespace {

class UpdaterPlugin final : public shell::Plugin {
 public:
  std::string_view name() const override { return "updater"; }

  // Main thread, while the application is built.
  std::optional<std::string> start(shell::PluginHost& host) override {
    settings_ = host.app().context().updater;
    curl_.emplace();
    return std::nullopt;
  }

 private:
  UpdaterSettings settings_;
  std::optional<CurlGlobal> curl_;
};

}  // namespace

std::unique_ptr<shell::Plugin> make_updater_plugin() {
  return std::make_unique<UpdaterPlugin>();
}

}  // namespace velmora::updater
