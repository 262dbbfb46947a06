/*
 * Provides the URL-opener plug-in: start installs the link-click script and registers the open-url
 * operation. Its handler checks the argument, then the scheme filter, then calls the launcher,
 * rejecting with a message at the first step that fails and resolving null after a successful
 * launch.
 */
#include "opener/url_opener_plugin.h"

#include <string>

#include "opener/link_click_script.h"
#include "opener/url_scope.h"
#include "shell/page_arguments.h"

namespace velmora::opener {
namespace {

constexpr const char* kOpenUrl = "opener:open_url";

class UrlOpenerPlugin final : public shell::Plugin {
 public:
  explicit UrlOpenerPlugin(UrlLauncher launcher) : launcher_(std::move(launcher)) {}

  std::string_view name() const override { return "opener"; }

  std::optional<std::string> start(shell::PluginHost& host) override {
    host.add_init_script(std::string(link_click_script()));
    // The handler captures this, so it is only valid while the plug-in lives.
    host.add_page_operation(
        kOpenUrl, [this](shell::AppHandle&, const nlohmann::json& args,
                         const shell::Responder& responder) { open_url(args, responder); });
    return std::nullopt;
  }

 private:
  void open_url(const nlohmann::json& args, const shell::Responder& responder) const {
    const auto url = shell::string_argument(args, "url");
    if (!url) {
      responder.reject(shell::invalid_argument_text(kOpenUrl, "url", "a string"));
      return;
    }
    if (!is_openable_url(*url)) {
      responder.reject("Not allowed to open url " + *url);
      return;
    }
    // The filter saw the URL as given; only the launcher receives the percent-encoded form, and
    // the messages quote the original.
    if (!launcher_(launchable_url(*url))) {
      responder.reject("Failed to open url " + *url);
      return;
    }
    responder.resolve(nullptr);
  }

  UrlLauncher launcher_;
};

}  // namespace

std::unique_ptr<shell::Plugin> make_url_opener_plugin(UrlLauncher launcher) {
  return std::make_unique<UrlOpenerPlugin>(std::move(launcher));
}

}  // namespace velmora::opener
