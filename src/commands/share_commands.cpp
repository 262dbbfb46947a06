#include "commands/share_commands.h"

#include "runtime/runtime.h"
#include "share/sources/share_sources.h"

namespace velmora::commands {

boost::asio::awaitable<void> share_sources_command(bridge::CommandRequest& request) {
  // Reading back every picture waits on the X server: the blocking pool, never a worker. A
  // failure of the listing comes back as an exception, which the command task answers with.
  auto sources =
      co_await request.app().runtime().run_blocking([] { return share::share_sources_result(); });
  request.resolve(std::move(sources));
}

}  // namespace velmora::commands
