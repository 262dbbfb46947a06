// The program's entry point: prepares the environment, assembles the desktop application and
// hands the main thread to its event loop for the rest of the process's life.
#include <memory>
#include <string>
#include <vector>

#include "app/context_thread.h"
#include "app/proxy_environment.h"
#include "app/window_handlers.h"
#include "commands/dispatch_command.h"
#include "context/app_context.h"
#include "context/embedded_assets.h"
#include "opener/url_opener_plugin.h"
#include "platform/application.h"
#include "platform/global_shortcuts.h"
#include "platform/memory_allocator.h"
#include "platform/single_instance.h"
#include "platform/url_launcher.h"
#include "share/share_state.h"
#include "shell/builder.h"
#include "shell/fatal.h"
#include "shortcuts/global_shortcut_plugin.h"
#include "updater/pending_update.h"
#include "updater/updater_plugin.h"

int main(int argc, char** argv) {
  using namespace velmora;

  // The environment is changed here only, before any other thread runs: threads of the web
  // engine, GLib and GStreamer read it without a lock.
  app::remove_proxy_variables();
  platform::prepare_platform();
  platform::keep_allocator_lean();

  // The program takes no command-line options: its arguments only travel to a running instance
  // when this start hands over to it.
  const std::vector<std::string> arguments(argv, argv + argc);
  const std::string program_name = arguments.empty() ? "velmora" : arguments.front();

  shell::Builder builder;
  // First, so that a second start hands over before anything else has started.
  builder.plugin(platform::make_single_instance_plugin(app::on_second_instance, arguments));
  builder.plugin(shortcuts::make_global_shortcut_plugin(platform::make_global_shortcuts));
  auto updater_context = std::make_shared<updater::UpdaterContextState>();
  builder.plugin(updater::make_updater_plugin(updater_context));
  builder.plugin(opener::make_url_opener_plugin(platform::make_desktop_url_launcher()));
  builder.manage(std::make_shared<updater::PendingUpdate>());
  builder.manage(std::move(updater_context));
  builder.manage(std::make_shared<share::ShareState>());
  builder.invoke_handler(commands::dispatch_command);
  builder.setup(app::setup_app);
  builder.on_window_event(app::on_window_event);

  AppContext context = app::build_context_on_thread(embedded_assets(), build_app_context);

  auto outcome =
      platform::build_application(std::move(builder).take(), std::move(context), program_name);
  if (!outcome.application) shell::fatal("error while running Вельмора: " + outcome.error);
  outcome.application->run();
}
