#include "commands/update_commands.h"

#include "bridge/value_readers.h"
#include "runtime/runtime.h"
#include "updater/update_commands.h"
#include "updater/updater_context.h"

namespace velmora::commands {

boost::asio::awaitable<void> check_update_command(bridge::CommandRequest& request) {
  auto pending = request.state<updater::PendingUpdate>("pending");
  std::string endpoint = request.arg("endpoint", bridge::read_string);
  auto context = updater::make_updater_context(request.app().context());
  // The request waits on the network with no time-out; it must hold a blocking-pool thread, never
  // a worker that other commands need.
  auto result = co_await request.app().runtime().run_blocking(
      [&] { return updater::check_update(endpoint, *pending, context); });
  if (result.is_ok) {
    request.resolve(std::move(result.value));
  } else {
    request.reject(std::move(result.error));
  }
}

boost::asio::awaitable<void> install_update_command(bridge::CommandRequest& request) {
  auto pending = request.state<updater::PendingUpdate>("pending");
  auto context = updater::make_updater_context(request.app().context());
  // On success the process ends inside; only a failure comes back.
  std::string error = co_await request.app().runtime().run_blocking(
      [&] { return updater::install_update(*pending, context); });
  request.reject(std::move(error));
}

}  // namespace velmora::commands
