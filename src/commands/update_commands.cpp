#include "commands/update_commands.h"

#include "bridge/value_readers.h"
#include "runtime/runtime.h"
#include "updater/check_update.h"
#include "updater/install_update.h"
#include "updater/updater_context_state.h"

namespace velmora::commands {
namespace {

// The context the updater plug-in built at start. Throws CommandArgError (missing key) when the
// application has none.
std::shared_ptr<const updater::UpdaterContext> updater_context(
    const bridge::CommandRequest& request) {
  auto context = request.state<updater::UpdaterContextState>("updater")->get();
  if (!context) throw bridge::CommandArgError(bridge::missing_key_text(request.name(), "updater"));
  return context;
}

}  // namespace

boost::asio::awaitable<void> check_update_command(bridge::CommandRequest& request) {
  auto pending = request.state<updater::PendingUpdate>("pending");
  std::string endpoint = request.arg("endpoint", bridge::read_string);
  const auto context = updater_context(request);
  // The request may wait on a slow server up to its time limits: a thread of its own, so that
  // such waits hold neither a worker nor a thread of the shared blocking pool.
  auto result = co_await request.app().runtime().run_on_own_thread(
      [&] { return updater::check_update(endpoint, *pending, *context); });
  if (result.is_ok) {
    request.resolve(std::move(result.value));
  } else {
    request.reject(std::move(result.error));
  }
}

boost::asio::awaitable<void> install_update_command(bridge::CommandRequest& request) {
  auto pending = request.state<updater::PendingUpdate>("pending");
  const auto context = updater_context(request);
  // The installer may wait on a password prompt for as long as the user leaves it open: a
  // thread of its own, which quitting the program does not wait for.
  auto result = co_await request.app().runtime().run_on_own_thread(
      [&] { return updater::install_update(*pending, *context); });
  // An installed update restarts the program; the page goes with it unanswered.
  if (!result.is_installed) request.reject(std::move(result.error));
}

}  // namespace velmora::commands
