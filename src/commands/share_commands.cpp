#include "commands/share_commands.h"

#include "runtime/runtime.h"
#include "share/sources/share_sources.h"

namespace velmora::commands {

boost::asio::awaitable<void> share_sources_command(bridge::CommandRequest& request) {
  // Reading back every picture waits on the X server: the blocking pool, never a worker. The
  // thumbnails are spread over the same pool. A failure of the listing comes back as an
  // exception, which the command task answers with.
  runtime::Runtime& runtime = request.app().runtime();
  auto sources = co_await runtime.run_blocking([&runtime] {
    return share::share_sources_result(
        [&runtime](std::size_t count, const std::function<void(std::size_t)>& job) {
          runtime.for_each_blocking(count, job);
        });
  });
  request.resolve(std::move(sources));
}

}  // namespace velmora::commands
