// The capability table the program is built with (generated from config/app.json) against the
// page operations that its shell and plug-ins register: the page may call exactly what exists.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "bridge/shell_operations.h"
#include "context/app_context.h"
#include "opener/url_opener_plugin.h"
#include "shortcuts/global_shortcut_plugin.h"
#include "support/fake_plugin_host.h"
#include "updater/updater_plugin.h"

namespace velmora {
namespace {

// The page operations of the shell and of every plug-in the program registers (src/app/main.cpp);
// the single-instance plug-in offers the page nothing and needs a window system, so it is left
// out. No backend is touched: registering an operation reaches none.
std::set<std::string> registered_operations() {
  testing::FakePluginHost host;
  bridge::add_shell_operations(host);
  std::vector<std::unique_ptr<shell::Plugin>> plugins;
  plugins.push_back(shortcuts::make_global_shortcut_plugin(
      [](shortcuts::GlobalShortcuts::Listener, shortcuts::GlobalShortcuts::BindingListener) {
        return shortcuts::GlobalShortcutsOutcome{nullptr, "no window system in this test"};
      }));
  plugins.push_back(opener::make_url_opener_plugin([](const std::string&) { return false; }));
  plugins.push_back(updater::make_updater_plugin(std::make_shared<updater::UpdaterContextState>()));
  for (const auto& plugin : plugins) {
    EXPECT_EQ(plugin->start(host), std::nullopt) << plugin->name();
  }
  std::set<std::string> names;
  for (const auto& [name, operation] : host.operations) names.insert(name);
  return names;
}

TEST(CapabilityTableTest, EveryAllowedOperationIsRegisteredAndEveryRegisteredOneIsAllowed) {
  static constexpr AssetTable kNoAssets(0, {}, 0);
  const AppContext context = build_app_context(kNoAssets);
  const std::set<std::string> allowed(context.capability.operations.begin(),
                                      context.capability.operations.end());
  EXPECT_EQ(allowed.size(), context.capability.operations.size()) << "an operation listed twice";
  const std::set<std::string> registered = registered_operations();
  ASSERT_FALSE(registered.empty());

  for (const auto& name : allowed) {
    EXPECT_TRUE(registered.contains(name)) << name << " is allowed, but nothing offers it";
  }
  for (const auto& name : registered) {
    EXPECT_TRUE(allowed.contains(name)) << name << " is offered, but the page may not call it";
  }
}

}  // namespace
}  // namespace velmora
